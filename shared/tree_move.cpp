#include "shared/tree_move.h"

#include <functional>
#include <list>

#include "shared/file_system.h"
#include "shared/text_convert.h"

namespace {

// Suffix of the copy that is made beside a destination on another volume.
const WCHAR kPartSuffix[] = L".korva-part";

bool Exists(const std::wstring& path) {
  return GetFileAttributesW(ExtendedPath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Moves file to destination unless something is there. False with the last
// error set when it could not; a destination that exists gives
// ERROR_ALREADY_EXISTS.
bool MoveKeeping(const std::wstring& file, const std::wstring& destination) {
  const std::wstring source = ExtendedPath(file);
  const std::wstring target = ExtendedPath(destination);
  if (MoveFileExW(source.c_str(), target.c_str(), 0)) return true;
  if (GetLastError() != ERROR_NOT_SAME_DEVICE) return false;
  if (Exists(destination)) {
    SetLastError(ERROR_ALREADY_EXISTS);
    return false;
  }
  // A copy cut short must never stand under the destination's name.
  const std::wstring part = ExtendedPath(destination + kPartSuffix);
  // A part a killed run left goes first: it may carry the source's
  // read-only, hidden or system flag, and no copy goes over those.
  ClearReadOnly(part);
  DeleteFileW(part.c_str());
  if (!MoveFileExW(source.c_str(), part.c_str(), MOVEFILE_COPY_ALLOWED | MOVEFILE_REPLACE_EXISTING)) return false;
  if (!MoveFileExW(part.c_str(), target.c_str(), 0)) {
    const DWORD error = GetLastError();
    MoveFileExW(part.c_str(), source.c_str(), MOVEFILE_COPY_ALLOWED);  // back where it was
    DeleteFileW(part.c_str());
    SetLastError(error);
    return false;
  }
  return true;
}

// Deletes the files a failed move placed, then the folders it made.
void TakeBack(const std::list<std::wstring>& files, const std::list<std::wstring>& dirs) {
  for (const std::wstring& file : files) {
    if (!DeleteFileW(ExtendedPath(file).c_str())) {
      ClearReadOnly(file);
      DeleteFileW(ExtendedPath(file).c_str());
    }
  }
  RemoveMadeDirectories(dirs);
}

// The first destination that no program could open (too long a path), or
// empty when every one fits.
std::wstring FirstUnfit(const std::list<std::wstring>& dirs, const std::list<std::wstring>& files,
                        const std::function<std::wstring(const std::wstring&)>& mirror) {
  for (const std::wstring& dir : dirs) {
    if (!FitsFolderPath(mirror(dir))) return mirror(dir);
  }
  for (const std::wstring& file : files) {
    if (!FitsFilePath(mirror(file))) return mirror(file);
  }
  return std::wstring();
}

}  // namespace

void RemoveMadeDirectories(const std::list<std::wstring>& made) {
  for (auto it = made.rbegin(); it != made.rend(); ++it) RemoveDirectoryW(ExtendedPath(*it).c_str());
}

bool MoveTreeInto(const std::wstring& from, const std::wstring& to, TreeMoveFailure* failure) {
  const std::wstring source = AddBackslash(from);
  const std::wstring target = AddBackslash(to);
  auto mirror = [&](const std::wstring& path) {
    return path.compare(0, source.size(), source) == 0 ? target + path.substr(source.size()) : path;
  };
  auto fail = [&](const std::wstring& file, DWORD error) {
    if (failure != nullptr) {
      failure->file = file;
      failure->error = error;
    }
    return false;
  };
  std::list<std::wstring> dirs, files;
  if (!CollectTree(source, dirs, files)) return fail(from, GetLastError());
  // The tree arrives whole or not at all: a destination too long for the
  // programs that open it fails the move before anything moves.
  const std::wstring unfit = FirstUnfit(dirs, files, mirror);
  if (!unfit.empty()) return fail(unfit, ERROR_FILENAME_EXCED_RANGE);
  std::list<std::wstring> madeDirs, movedFiles;
  // A folder that cannot be made (a file in its place among them) fails the
  // move: an empty one would otherwise be missing without a word.
  for (const std::wstring& dir : dirs) {
    const std::wstring folder = mirror(dir);
    const bool made = CreateDirectories(folder, &madeDirs);
    if (made && DirectoryExists(folder)) continue;
    const DWORD error = made ? ERROR_ALREADY_EXISTS : GetLastError();
    RemoveMadeDirectories(madeDirs);
    return fail(folder, error);
  }
  for (const std::wstring& file : files) {
    const std::wstring destination = mirror(file);
    if (MoveKeeping(file, destination)) {
      movedFiles.push_back(destination);
      continue;
    }
    const DWORD error = GetLastError();
    if (Exists(destination)) continue;  // the installed file is kept
    TakeBack(movedFiles, madeDirs);
    return fail(destination, error);
  }
  return true;
}
