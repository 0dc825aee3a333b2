// The simulated Windows machine: its directory, its facts (machine.json)
// and the mapping between Windows paths and host paths. Platform-internal.
#pragma once
#include <string>
#include <json/json.h>
#include <win32/wintypes.h>

namespace win32 {

// Directory of the machine: $WIN32_MACHINE, else ~/.local/share/win32-machine.
// Created on first use, with drive C:.
std::string MachineDir();

// machine.json of the machine directory (an empty object when absent or
// unreadable); re-read whenever the file changes.
Json::Value MachineConfig();

// What a call allows of a path that is not "\\?\"-prefixed, counted on the
// full path the system forms (made absolute, normalised): kFile, below
// MAX_PATH characters with the terminator, else ERROR_PATH_NOT_FOUND;
// kNewFolder, at most MAX_PATH - 12 (room for an 8.3 name), else
// ERROR_FILENAME_EXCED_RANGE. kCurrentDirectory: the folder with its closing
// backslash below MAX_PATH, "\\?\" or not, else ERROR_FILENAME_EXCED_RANGE.
enum class PathLimit { kFile, kNewFolder, kCurrentDirectory };

// Maps a Windows path ("C:\a\b", "c:/A/b", "Z:\work\x", "\\?\C:\x", or a
// path relative to the current directory) to the host path, its names read
// as ReadWindowsPath reads them. Components that exist are found whatever
// their case. Fails with the Win32 error the real system gives
// (ERROR_PATH_NOT_FOUND for an unknown drive, ERROR_BAD_NETPATH for a UNC
// path, ERROR_INVALID_NAME for bad names, those of `limit`, and
// ERROR_FILENAME_EXCED_RANGE for a path longer than the host can name).
bool ToHostPath(const std::wstring& windowsPath, std::string* hostPath, DWORD* error,
                PathLimit limit = PathLimit::kFile);

// Same, setting the thread's last error on failure and returning "".
std::string HostPathOrEmpty(const std::wstring& windowsPath);

// The Windows path under which a host path is seen on this machine:
// <machine>/c/x -> C:\x, anything else -> Z:\path.
std::wstring ToWindowsPath(const std::string& hostPath);

// The same path prefixed with "\\?\", so that it reaches the calls
// whatever its length and names (the platform's own calls on host paths).
std::wstring ToLiteralWindowsPath(const std::string& hostPath);

// The process's current directory on the host.
std::string HostCurrentDirectory();

// Drive letter folder of the machine ("c" -> <machine>/c), created for C.
std::string DriveDir(wchar_t letter);

// Case folding used for every name comparison of the machine.
wchar_t FoldCase(wchar_t c);
bool EqualsNoCase(const std::wstring& a, const std::wstring& b);

}  // namespace win32
