// How Windows reads a path before any disk sees it: a plain path is made
// absolute and normalised, a "\\?\" path is taken as it stands.
// Platform-internal.
#pragma once
#include <string>
#include <vector>

#include <win32/wintypes.h>

namespace win32 {

struct WindowsPath {
  wchar_t drive = 0;
  // The names below the drive's root: "." and ".." resolved and names
  // trimmed as Windows does ("a.\b." is "a\b", "a \...\b" keeps "a " and
  // "..."), or, for a "\\?\" path, as given.
  std::vector<std::wstring> components;
  bool literal = false;            // "\\?\"-prefixed
  bool trailingSeparator = false;  // the path names a folder as "X:\dir\"
  // Characters of the full path the system forms: "X:\a\b" (for a "\\?\"
  // path, the path less its prefix).
  size_t length = 0;
};

// "\\?\" exactly, backslashes only: the prefix that turns normalisation off.
bool IsLiteralPath(const std::wstring& path);

// Reads a path as Windows does, relative ones against the current
// directory. The names are not checked here, so a search pattern reads too.
// Fails with ERROR_PATH_NOT_FOUND (empty), ERROR_BAD_NETPATH (UNC),
// ERROR_INVALID_NAME (no drive letter; in a "\\?\" path also a ".", ".." or
// empty component) or ERROR_FILENAME_EXCED_RANGE (a "\\?\" path over 32767
// characters).
bool ReadWindowsPath(const std::wstring& path, WindowsPath* out, DWORD* error);

}  // namespace win32
