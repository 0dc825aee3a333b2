/*
 * Writes a folder tree to the disk. It first tries one flush of the whole volume through its
 * device name. When that volume cannot be opened or flushed, it walks the tree and flushes each
 * file, leaving out the named subfolders. It keeps going past failures and keeps the first
 * failure's path and error.
 */
#include "shared/disk_flush.h"

#include <list>

#include <boost/algorithm/string/predicate.hpp>

#include "shared/file_system.h"
#include "shared/text_convert.h"

namespace {

// Opening a volume for writing takes an administrator; anyone else flushes
// file by file.
bool FlushVolume(const std::wstring& device) {
  if (device.empty()) return false;
  HANDLE volume = CreateFileW(device.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                              OPEN_EXISTING, 0, NULL);
  if (volume == INVALID_HANDLE_VALUE) return false;
  const bool flushed = FlushFileBuffers(volume) != FALSE;
  CloseHandle(volume);
  return flushed;
}

}  // namespace

std::wstring VolumeDeviceName(const std::wstring& path) {
  std::wstring local = path;
  // Dropping the prefix makes "\\?\C:\a" give "\\.\C:" just as "C:\a" does.
  if (boost::algorithm::starts_with(local, L"\\\\?\\")) local = local.substr(4);
  if (local.size() < 2 || local[1] != L':') return std::wstring();
  const WCHAR letter = local[0];
  if (!((letter >= L'A' && letter <= L'Z') || (letter >= L'a' && letter <= L'z'))) return std::wstring();
  return std::wstring(L"\\\\.\\") + letter + L":";
}

bool FlushTreeToDisk(const std::wstring& dir, const std::vector<std::wstring>& skipped, std::wstring* failed) {
  if (FlushVolume(VolumeDeviceName(dir))) return true;
  const std::wstring base = AddBackslash(dir);
  std::list<std::wstring> files;
  bool whole = CollectFiles(dir, files, L"*.*");
  // Saved now, because the flushes below overwrite the walk's error.
  DWORD error = GetLastError();
  if (!whole && failed != nullptr) *failed = dir;
  for (const std::wstring& file : files) {
    bool skip = false;
    for (const std::wstring& folder : skipped) {
      // The added backslash makes "logs" skip "C:\d\logs\x" but not "C:\d\logsold\x".
      skip = skip || boost::algorithm::istarts_with(file, AddBackslash(base + folder));
    }
    if (skip || FlushFileToDisk(file)) continue;
    // Only the first failure sets the error and *failed; after an incomplete walk, dir and the
    // walk's error stay.
    if (whole) {
      error = GetLastError();
      if (failed != nullptr) *failed = file;
    }
    whole = false;
  }
  if (!whole) SetLastError(error);
  return whole;
}
