#include "shared/file_system.h"

#include <shlwapi.h>

#include <algorithm>

#include "shared/log_writer.h"
#include "shared/text_convert.h"

namespace {

// A path too long for any call (no \\?\ form): false with
// ERROR_FILENAME_EXCED_RANGE, as nothing can be said of what is there.
bool Callable(const std::wstring& path) {
  if (path.empty() || !ExtendedPath(path).empty()) return true;
  SetLastError(ERROR_FILENAME_EXCED_RANGE);
  return false;
}

// Looks one path up; the entry's attributes, or INVALID_FILE_ATTRIBUTES
// with the lookup's error.
DWORD FindAttributes(const std::wstring& path) {
  if (!Callable(path)) return INVALID_FILE_ATTRIBUTES;
  WIN32_FIND_DATAW entry;
  HANDLE search = FindFirstFileW(ExtendedPath(path).c_str(), &entry);
  FindHandleGuard guard(&search);
  return search == INVALID_HANDLE_VALUE ? INVALID_FILE_ATTRIBUTES : entry.dwFileAttributes;
}

// The error of a lookup or search that found nothing there, as against one
// that could not look.
bool IsAbsence(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

// Looks dir up: true when it is a directory. *seen is false when the
// lookup failed for another reason than dir's absence.
bool FindDirectory(const std::wstring& dir, bool* seen) {
  const DWORD attributes = FindAttributes(RemoveBackslash(dir));
  *seen = attributes != INVALID_FILE_ATTRIBUTES || IsAbsence(GetLastError());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool IsDotEntry(const WCHAR* name) {
  return (name[0] == L'.' && name[1] == 0) || (name[0] == L'.' && name[1] == L'.' && name[2] == 0);
}

// A junction or symbolic link leads out of the tree: the walks never enter
// one. A link given as the tree itself is not entered either, so a link
// planted where a directory is expected cannot turn a deletion elsewhere.
bool IsLink(DWORD attributes) {
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

bool IsDriveLetter(WCHAR c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

bool IsSeparator(WCHAR c) { return c == L'\\' || c == L'/'; }

// Opens a search of pattern in the folder base (which ends in a backslash),
// at any depth. INVALID_HANDLE_VALUE with *failed false when the folder
// holds no such entry; *failed true when it could not be searched, the
// last error saying why.
HANDLE SearchFolder(const std::wstring& base, const std::wstring& pattern, WIN32_FIND_DATAW* entry, bool* failed) {
  if (!Callable(base)) {
    *failed = true;
    return INVALID_HANDLE_VALUE;
  }
  HANDLE search = FindFirstFileW((ExtendedPath(base) + pattern).c_str(), entry);
  *failed = search == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_NOT_FOUND;
  return search;
}

// Walks the tree below dir, depth first in listing order, entering every
// real sub-directory that the pattern lists: folders (directory links
// among them, never entered) go to dirs, files (file links too) to files,
// either list when given. False when a folder of the tree could not be
// searched to its end: what it holds is missing from the lists, and the
// last error is that of the first such folder.
bool WalkBelow(const std::wstring& dir, const std::wstring& pattern, std::list<std::wstring>* dirs,
               std::list<std::wstring>* files) {
  const std::wstring base = AddBackslash(dir);
  WIN32_FIND_DATAW entry;
  bool failed = false;
  HANDLE search = SearchFolder(base, pattern, &entry, &failed);
  FindHandleGuard guard(&search);
  if (search == INVALID_HANDLE_VALUE) return !failed;
  bool whole = true;
  DWORD error = ERROR_SUCCESS;
  do {
    const std::wstring path = base + entry.cFileName;
    if (IsChildDirectory(dir, entry)) {
      if (dirs) dirs->push_back(path);
      if (!WalkBelow(path, pattern, dirs, files) && whole) {
        whole = false;
        error = GetLastError();  // the searches that follow would overwrite it
      }
    } else if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      if (dirs && IsLink(entry.dwFileAttributes)) dirs->push_back(path);  // removed as a directory
    } else if (files) {
      files->push_back(path);  // deleting a file link leaves its target
    }
  } while (FindNextFileW(search, &entry));
  // A search that broke off lost the rest of this folder.
  if (whole && GetLastError() != ERROR_NO_MORE_FILES) {
    whole = false;
    error = GetLastError();
  }
  SetLastError(error);
  return whole;
}

// The walks start only in a directory that is no link.
bool WalkTree(const std::wstring& dir, const std::wstring& pattern, std::list<std::wstring>* dirs,
              std::list<std::wstring>* files) {
  return IsLink(FindAttributes(RemoveBackslash(dir))) || WalkBelow(dir, pattern, dirs, files);
}

}  // namespace

std::wstring ExtendedPath(const std::wstring& path) {
  if (path.size() <= kMaxFolderPath) return path;
  if (path.compare(0, 4, L"\\\\?\\") == 0 || path.compare(0, 4, L"\\\\.\\") == 0) return path;
  std::wstring extended;
  size_t at = 0;  // where the names below the root start
  if (IsDriveLetter(path[0]) && path[1] == L':' && IsSeparator(path[2])) {
    extended = std::wstring(L"\\\\?\\") + path.substr(0, 2) + L"\\";
    at = 3;
  } else if (IsSeparator(path[0]) && IsSeparator(path[1])) {
    // \\server\share, both names kept as they are; "//?/" and "//./" start
    // device paths, which have no such form.
    const size_t serverEnd = path.find_first_of(L"\\/", 2);
    if (serverEnd == std::wstring::npos) return std::wstring();
    const size_t shareEnd = std::min(path.find_first_of(L"\\/", serverEnd + 1), path.size());
    const std::wstring server = path.substr(2, serverEnd - 2);
    const std::wstring share = path.substr(serverEnd + 1, shareEnd - serverEnd - 1);
    if (server.empty() || server == L"?" || server == L"." || share.empty()) return std::wstring();
    extended = L"\\\\?\\UNC\\" + server + L"\\" + share + L"\\";
    at = shareEnd + 1;
  } else {
    return std::wstring();
  }
  // The prefix turns the system's reading of the names off: it is done here.
  std::list<std::wstring> parts;
  while (at <= path.size()) {
    size_t end = path.find_first_of(L"\\/", at);
    const bool last = end == std::wstring::npos;
    if (last) end = path.size();
    std::wstring part = path.substr(at, end - at);
    at = end + 1;
    if (part.empty() || part == L".") continue;
    if (part == L"..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    // The last name loses all its trailing periods and blanks; one followed
    // by a separator loses one period, unless it is periods only ("...").
    if (last) {
      while (!part.empty() && (part.back() == L'.' || part.back() == L' ')) part.pop_back();
    } else if (part.back() == L'.' && part.find_first_not_of(L'.') != std::wstring::npos) {
      part.pop_back();
    }
    if (!part.empty()) parts.push_back(part);
  }
  for (const std::wstring& part : parts) extended += part + L"\\";
  if (!parts.empty() && !IsSeparator(path.back())) extended.pop_back();
  return extended;
}

bool FitsFilePath(const std::wstring& path) { return path.size() < MAX_PATH; }

bool FitsFolderPath(const std::wstring& path) { return RemoveBackslash(path).size() <= kMaxFolderPath; }

FindHandleGuard::~FindHandleGuard() {
  if (handle_ && *handle_ != INVALID_HANDLE_VALUE && *handle_ != nullptr) {
    FindClose(*handle_);
    *handle_ = INVALID_HANDLE_VALUE;
  }
}

bool FileExists(const std::wstring& path) {
  DWORD attributes = FindAttributes(path);
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

void ClearReadOnly(const std::wstring& path) {
  const std::wstring call = ExtendedPath(path);
  const DWORD attributes = GetFileAttributesW(call.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || IsLink(attributes)) return;
  if (attributes & FILE_ATTRIBUTE_READONLY) SetFileAttributesW(call.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
}

bool DirectoryExists(const std::wstring& path) {
  DWORD attributes = FindAttributes(RemoveBackslash(path));
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::wstring GetParentDirectory(const std::wstring& path) {
  size_t slash = path.rfind(L'\\');
  if (slash == std::wstring::npos) return path + L"\\";
  return path.substr(0, slash) + L"\\";
}

std::wstring GetFileName(const std::wstring& path) {
  size_t slash = path.rfind(L'\\');
  if (slash == std::wstring::npos) slash = path.rfind(L'/');
  if (slash == std::wstring::npos) return path;
  return path.substr(slash + 1);
}

bool CreateDirectories(const std::wstring& path, std::list<std::wstring>* made) {
  if (path.empty()) return false;
  if (PathFileExistsW(ExtendedPath(path).c_str()) || PathIsRootW(path.c_str())) return true;
  std::wstring parent;
  if (path.size() < MAX_PATH) {
    WCHAR buffer[MAX_PATH] = {};
    path.copy(buffer, path.size());
    PathRemoveBackslashW(buffer);
    PathRemoveFileSpecW(buffer);
    parent = buffer;
  } else {
    // Too long for the shell's buffer, and too long to be a root.
    parent = RemoveBackslash(path);
    const size_t slash = parent.rfind(L'\\');
    parent = slash == std::wstring::npos ? std::wstring() : parent.substr(0, slash);
    if (parent.size() == 2 && parent[1] == L':') parent += L'\\';
  }
  if (path == parent) return false;
  if (!CreateDirectories(parent, made)) return false;
  const std::wstring call = ExtendedPath(RemoveBackslash(path));
  if (!CreateDirectoryW(call.c_str(), nullptr) && !CreateDirectoryW(call.c_str(), nullptr)) {
    WriteLog("fail to create dir: %s, lastError: %d \xA1\xA3", WideToAnsi(path).c_str(),
             static_cast<int>(GetLastError()));
    return false;
  }
  if (made != nullptr) made->push_back(path);
  return true;
}

bool IsChildDirectory(const std::wstring&, const WIN32_FIND_DATAW& entry) {
  if (IsDotEntry(entry.cFileName)) return false;
  return (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !IsLink(entry.dwFileAttributes);
}

bool CollectSubdirectories(const std::wstring& dir, std::list<std::wstring>& list) {
  return WalkTree(dir, L"*.*", &list, nullptr);
}

std::list<std::wstring> ListDirectoryTree(const std::wstring& dir, bool* whole) {
  std::list<std::wstring> list;
  bool listed = true;
  if (FindDirectory(dir, &listed)) {
    list.push_back(AddBackslash(dir));
    listed = CollectSubdirectories(dir, list);
  }
  if (whole != nullptr) *whole = listed;
  return list;
}

bool CollectFiles(const std::wstring& dir, std::list<std::wstring>& list, const std::wstring& pattern) {
  return WalkTree(dir, pattern, nullptr, &list);
}

bool CollectTree(const std::wstring& dir, std::list<std::wstring>& dirs, std::list<std::wstring>& files) {
  bool seen = true;
  if (!FindDirectory(dir, &seen)) return seen;
  dirs.push_back(AddBackslash(dir));
  return WalkTree(dir, L"*.*", &dirs, &files);
}

bool IsDirectoryEmpty(const std::wstring& dir) {
  WIN32_FIND_DATAW entry;
  bool failed = false;
  HANDLE search = SearchFolder(AddBackslash(dir), L"*.*", &entry, &failed);
  FindHandleGuard guard(&search);
  // A folder that cannot be searched to its end is not known to be empty;
  // no folder at all (nothing there, or a file) is. Systems differ in the
  // error of a search below a file: the path itself is looked at.
  if (search == INVALID_HANDLE_VALUE) {
    bool seen = true;
    return !failed || (!FindDirectory(dir, &seen) && seen);
  }
  do {
    if (entry.cFileName[0] != L'.') return false;
  } while (FindNextFileW(search, &entry));
  return GetLastError() == ERROR_NO_MORE_FILES;
}

bool ReadWholeFile(const std::wstring& path, std::string* bytes) {
  HANDLE file = CreateFileW(ExtendedPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
  if (file == INVALID_HANDLE_VALUE) return false;
  bytes->clear();
  LARGE_INTEGER size;
  if (GetFileSizeEx(file, &size) && size.QuadPart > 0) {
    bytes->resize(static_cast<size_t>(size.QuadPart));
    size_t done = 0;
    DWORD got = 0;
    while (done < bytes->size() &&
           ReadFile(file, &(*bytes)[done], static_cast<DWORD>(bytes->size() - done), &got, NULL) && got > 0) {
      done += got;
    }
    bytes->resize(done);
  }
  CloseHandle(file);
  return true;
}

bool FlushFileToDisk(const std::wstring& path) {
  const std::wstring call = ExtendedPath(path);
  // Only a handle that may write the file may flush it.
  auto open = [&] {
    return CreateFileW(call.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
  };
  HANDLE file = open();
  const DWORD attributes = GetFileAttributesW(call.c_str());
  const bool readOnly = file == INVALID_HANDLE_VALUE && attributes != INVALID_FILE_ATTRIBUTES &&
                        !IsLink(attributes) && (attributes & FILE_ATTRIBUTE_READONLY);
  if (readOnly && SetFileAttributesW(call.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY)) {
    file = open();
    SetFileAttributesW(call.c_str(), attributes);
  }
  if (file == INVALID_HANDLE_VALUE) return false;
  const bool flushed = FlushFileBuffers(file) != FALSE;
  const DWORD error = GetLastError();
  CloseHandle(file);
  SetLastError(error);
  return flushed;
}

namespace {

// A reader that shares no deletion (as the programs that read a record
// often open it) holds a rename or deletion off while it has the file open.
const int kHeldFileTries = 20;
const DWORD kHeldFilePauseMs = 50;

// Runs change on path with its read-only flag cleared, again while the file
// is held, and sets the flag again when the change failed.
bool ChangeHeldFile(const std::wstring& path, BOOL (*change)(const std::wstring&, const std::wstring&),
                    const std::wstring& from) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  const bool readOnly = attributes != INVALID_FILE_ATTRIBUTES && !IsLink(attributes) &&
                        !(attributes & FILE_ATTRIBUTE_DIRECTORY) && (attributes & FILE_ATTRIBUTE_READONLY);
  if (readOnly) SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
  for (int tries = 1;; ++tries) {
    if (change(from, path)) return true;
    const DWORD error = GetLastError();
    if ((error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED) || tries == kHeldFileTries) {
      if (readOnly) SetFileAttributesW(path.c_str(), attributes);
      SetLastError(error);
      return false;
    }
    Sleep(kHeldFilePauseMs);
  }
}

BOOL MoveOver(const std::wstring& from, const std::wstring& to) {
  return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING);
}

BOOL Delete(const std::wstring&, const std::wstring& path) { return DeleteFileW(path.c_str()); }

// Beside a file on another volume: a copy of the new content, whole and on
// the disk before it takes the file's name.
const WCHAR kCopyBesideSuffix[] = L".korva-part";

// Deletes a file of our own whatever its read-only flag.
void DeleteOwnFile(const std::wstring& path) {
  ClearReadOnly(path);
  DeleteFileW(path.c_str());
}

// ReplaceFileRetrying where a rename cannot go: from is copied beside to,
// with its flags, flushed, renamed over to, and then deleted. The part's
// name is longer than to's and may pass MAX_PATH where to's does not: every
// call here takes its paths in the form that reaches any length.
bool ReplaceFromOtherVolume(const std::wstring& from, const std::wstring& to) {
  const std::wstring source = ExtendedPath(from);
  const std::wstring target = ExtendedPath(to);
  const std::wstring part = ExtendedPath(to + kCopyBesideSuffix);
  // A part a killed run left may carry flags that no copy goes over.
  DeleteOwnFile(part);
  bool placed = CopyFileW(source.c_str(), part.c_str(), TRUE) && FlushFileToDisk(part);
  placed = placed && ChangeHeldFile(target, MoveOver, part);
  if (!placed) {
    const DWORD error = GetLastError();
    DeleteOwnFile(part);
    SetLastError(error);
    return false;
  }
  // The move is done once to has the content: a source that stays is only
  // a leftover.
  DeleteOwnFile(source);
  SetLastError(ERROR_SUCCESS);
  return true;
}

}  // namespace

bool ReplaceFileRetrying(const std::wstring& from, const std::wstring& to) {
  if (ChangeHeldFile(to, MoveOver, from)) return true;
  if (GetLastError() != ERROR_NOT_SAME_DEVICE) return false;
  return ReplaceFromOtherVolume(from, to);
}

bool DeleteFileRetrying(const std::wstring& path) { return ChangeHeldFile(path, Delete, L""); }

bool DeleteReplacementPart(const std::wstring& path) {
  const std::wstring part = ExtendedPath(path + kCopyBesideSuffix);
  DeleteOwnFile(part);
  if (GetFileAttributesW(part.c_str()) != INVALID_FILE_ATTRIBUTES) return false;
  const DWORD error = GetLastError();
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

std::wstring GetFileStem(const std::wstring& path) { return ReplaceExtension(GetFileName(path), L""); }

std::wstring ReplaceExtension(const std::wstring& name, const std::wstring& suffix) {
  size_t dot = name.rfind(L'.');
  if (dot == std::wstring::npos || dot == 0) return name + suffix;
  return name.substr(0, dot) + suffix;
}

void DeleteDirectoryTree(const std::wstring& dir) {
  // A directory that holds only dot-named entries counts as empty but
  // cannot be removed alone: then the whole walk below runs.
  if (IsDirectoryEmpty(dir) && RemoveDirectoryW(ExtendedPath(dir).c_str())) return;
  std::list<std::wstring> files;
  CollectFiles(dir, files, L"*.*");
  for (const auto& file : files) DeleteFileW(ExtendedPath(file).c_str());
  std::list<std::wstring> dirs = ListDirectoryTree(dir);
  for (auto it = dirs.rbegin(); it != dirs.rend(); ++it) RemoveDirectoryW(ExtendedPath(*it).c_str());
  RemoveDirectoryW(ExtendedPath(dir).c_str());
}

bool DeleteWholeTree(const std::wstring& dir) {
  const std::wstring root = RemoveBackslash(dir);
  const DWORD attributes = FindAttributes(root);
  if (attributes == INVALID_FILE_ATTRIBUTES) return IsAbsence(GetLastError());
  if (IsLink(attributes)) {
    // A link where our folder should be: only the link goes.
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return RemoveDirectoryW(ExtendedPath(root).c_str()) != FALSE;
    return DeleteFileW(ExtendedPath(root).c_str()) != FALSE;
  }
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return false;
  std::list<std::wstring> dirs, files;
  CollectTree(root, dirs, files);
  // A read-only flag keeps only its own item: it is cleared when it does.
  for (const std::wstring& file : files) {
    const std::wstring call = ExtendedPath(file);
    if (!DeleteFileW(call.c_str())) {
      ClearReadOnly(file);
      DeleteFileW(call.c_str());
    }
  }
  for (auto it = dirs.rbegin(); it != dirs.rend(); ++it) {
    const std::wstring folder = ExtendedPath(RemoveBackslash(*it));
    if (!RemoveDirectoryW(folder.c_str())) {
      ClearReadOnly(*it);
      RemoveDirectoryW(folder.c_str());
    }
  }
  // Whatever a walk could not list keeps its folder: then root stays.
  return FindAttributes(root) == INVALID_FILE_ATTRIBUTES && IsAbsence(GetLastError());
}
