/*
 * Checks the shell and kernel calls that report or create folders on the temporary machine:
 * standard folder paths, the temp path, nested directory creation, disk free space, the current
 * directory and the module file name. Each test builds a TempMachine and sometimes writes a config
 * that sets the user or per-drive space. It then compares the Windows path a call returns with the
 * host folder under m.c() that it should name. Several checks follow the Win32 buffer rule: a
 * buffer that is too small gets back the size needed, counting the NUL. The last test stores its
 * results and restores the host directory with chdir before checking them.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include <windows.h>
#include <shlobj.h>

#include "internal/machine.h"
#include "support/temp_machine.h"

using testing_support::HostExists;
using testing_support::TempMachine;

namespace {

std::wstring Folder(int csidl) {
  WCHAR path[MAX_PATH] = L"junk";
  HRESULT hr = SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path);
  return SUCCEEDED(hr) ? std::wstring(path) : L"!" + std::wstring(path);
}

}  // namespace

TEST(Folders, StandardFoldersExistOnDriveC) {
  TempMachine m;
  // The configured user name appears in the per-user folders, such as AppData\Roaming and the temp
  // path.
  m.WriteConfig(R"({"user": "Lin"})");
  EXPECT_EQ(L"C:\\Program Files (x86)\\Common Files", Folder(CSIDL_PROGRAM_FILES_COMMON));
  EXPECT_EQ(L"C:\\Users\\Public\\Desktop", Folder(CSIDL_COMMON_DESKTOPDIRECTORY));
  EXPECT_EQ(L"C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs", Folder(CSIDL_COMMON_PROGRAMS));
  EXPECT_EQ(L"C:\\Users\\Lin\\AppData\\Roaming", Folder(CSIDL_APPDATA));
  // Each reported folder exists on the host under the matching path.
  EXPECT_TRUE(HostExists(m.c() + "/Program Files (x86)/Common Files"));
  EXPECT_TRUE(HostExists(m.c() + "/Users/Public/Desktop"));
  EXPECT_TRUE(HostExists(m.c() + "/ProgramData/Microsoft/Windows/Start Menu/Programs"));
  EXPECT_TRUE(HostExists(m.c() + "/Users/Lin/AppData/Roaming"));
  EXPECT_EQ(L"!", Folder(0x7777));  // unknown: failure and an empty path

  WCHAR temp[MAX_PATH] = {};
  // With no buffer, the call returns the path length plus one for the NUL.
  DWORD needed = GetTempPathW(0, nullptr);
  std::wstring expected = L"C:\\Users\\Lin\\AppData\\Local\\Temp\\";
  EXPECT_EQ(expected.size() + 1, needed);
  // A buffer exactly as long as the path, one short of the NUL, still gets back the needed size.
  EXPECT_EQ(needed, GetTempPathW(static_cast<DWORD>(expected.size()), temp));  // no room for the NUL
  // When the path fits, the return is its length without the NUL; the trailing backslash counts.
  EXPECT_EQ(expected.size(), GetTempPathW(MAX_PATH, temp));
  EXPECT_EQ(expected, temp);
  EXPECT_TRUE(HostExists(m.c() + "/Users/Lin/AppData/Local/Temp"));
}

TEST(Folders, CreateDirectoryWithAllLevels) {
  TempMachine m;
  // Mixed separators are accepted, and every missing level is created.
  EXPECT_EQ(ERROR_SUCCESS, SHCreateDirectoryExW(nullptr, L"C:\\x\\y/z", nullptr));
  EXPECT_TRUE(HostExists(m.c() + "/x/y/z"));
  // "X\Y" matches the existing host folders x/y regardless of case, so the result is
  // ERROR_ALREADY_EXISTS. A new level below them is created inside the host's lowercase x.
  EXPECT_EQ(ERROR_ALREADY_EXISTS, SHCreateDirectoryExW(nullptr, L"c:\\X\\Y", nullptr));
  EXPECT_EQ(ERROR_SUCCESS, SHCreateDirectoryExW(nullptr, L"C:\\X\\new", nullptr));
  EXPECT_TRUE(HostExists(m.c() + "/x/new"));
  testing_support::WriteHostFile(m.c() + "/file", "");
  // A file at the path gives ERROR_FILE_EXISTS, while a file partway along the path gives
  // ERROR_PATH_NOT_FOUND.
  EXPECT_EQ(ERROR_FILE_EXISTS, SHCreateDirectoryExW(nullptr, L"C:\\file", nullptr));
  EXPECT_EQ(ERROR_PATH_NOT_FOUND, SHCreateDirectoryExW(nullptr, L"C:\\file\\below", nullptr));
  // A relative path is refused with ERROR_BAD_PATHNAME instead of being resolved.
  EXPECT_EQ(ERROR_BAD_PATHNAME, SHCreateDirectoryExW(nullptr, L"relative\\dir", nullptr));
  EXPECT_EQ(ERROR_PATH_NOT_FOUND, SHCreateDirectoryExW(nullptr, L"Q:\\dir", nullptr));
  EXPECT_EQ(ERROR_BAD_NETPATH, SHCreateDirectoryExW(nullptr, L"\\\\server\\share\\dir", nullptr));
  // The returned code is also left as the last error.
  EXPECT_EQ(static_cast<DWORD>(ERROR_BAD_NETPATH), GetLastError());
}

TEST(Folders, DiskFreeSpaceFromTheMachineOrTheHost) {
  TempMachine m;
  ULARGE_INTEGER available, total, free;
  // With no config the figures come from the host, so only their relations are checked.
  ASSERT_TRUE(GetDiskFreeSpaceExW(L"C:\\", &available, &total, &free));
  EXPECT_GT(total.QuadPart, 0u);
  EXPECT_GE(free.QuadPart, available.QuadPart);

  // Drive D is backed by a "d" folder in the machine directory. The config sets C's free bytes and
  // D's free and total bytes, with drive keys given in either case.
  testing_support::MakeHostDirs(m.dir() + "/d/games");
  m.WriteConfig(R"({"drives": {"C": {"free_bytes": 1048576}, "d": {"free_bytes": 5000000000, "total_bytes": 9000000000}}})");
  ASSERT_TRUE(GetDiskFreeSpaceExW(L"C:\\", &available, &total, &free));
  // With only free_bytes configured, available and free both take its value.
  EXPECT_EQ(1048576u, available.QuadPart);
  EXPECT_EQ(1048576u, free.QuadPart);
  // Any folder on a drive reports that drive's figures, and null output pointers are skipped.
  ASSERT_TRUE(GetDiskFreeSpaceExW(L"d:\\games\\", &available, nullptr, nullptr));
  EXPECT_EQ(5000000000u, available.QuadPart);
  ASSERT_TRUE(GetDiskFreeSpaceExW(L"D:\\", nullptr, &total, nullptr));
  EXPECT_EQ(9000000000u, total.QuadPart);

  // A drive with no folder fails with ERROR_PATH_NOT_FOUND; a malformed root and a share path fail
  // too.
  EXPECT_FALSE(GetDiskFreeSpaceExW(L"E:\\", &available, nullptr, nullptr));
  EXPECT_EQ(static_cast<DWORD>(ERROR_PATH_NOT_FOUND), GetLastError());
  EXPECT_FALSE(GetDiskFreeSpaceExW(L"\\:\\", &available, nullptr, nullptr));
  EXPECT_FALSE(GetDiskFreeSpaceExW(L"\\\\server\\share\\", &available, nullptr, nullptr));
}

TEST(Folders, CurrentDirectoryAndModuleName) {
  TempMachine m;
  testing_support::MakeHostDirs(m.c() + "/Work Dir");
  char before[4096] = {};
  ASSERT_NE(nullptr, getcwd(before, sizeof(before)));
  // "work dir" finds the host's "Work Dir", and the current directory is then reported in the
  // stored case.
  ASSERT_TRUE(SetCurrentDirectoryW(L"c:\\work dir"));
  WCHAR buffer[MAX_PATH] = {};
  // 11 is the length of "C:\Work Dir" without the NUL.
  EXPECT_EQ(11u, GetCurrentDirectoryW(MAX_PATH, buffer));
  EXPECT_EQ(std::wstring(L"C:\\Work Dir"), buffer);
  // A 3-character buffer gets back the needed size, 12 counting the NUL.
  EXPECT_EQ(12u, GetCurrentDirectoryW(3, buffer));
  // Relative paths now start there.
  HANDLE file = CreateFileW(L"rel.txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, file);
  CloseHandle(file);
  EXPECT_TRUE(HostExists(m.c() + "/Work Dir/rel.txt"));
  // A file given as the directory fails with ERROR_DIRECTORY; a missing one fails with
  // ERROR_FILE_NOT_FOUND.
  EXPECT_FALSE(SetCurrentDirectoryW(L"C:\\Work Dir\\rel.txt"));
  EXPECT_EQ(static_cast<DWORD>(ERROR_DIRECTORY), GetLastError());
  EXPECT_FALSE(SetCurrentDirectoryW(L"C:\\nothing"));
  EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), GetLastError());
  // SetCurrentDirectoryW changed the process's host directory, so it is put back before later
  // tests.
  ASSERT_EQ(0, chdir(before));

  char exe[4096] = {};
  ASSERT_GT(readlink("/proc/self/exe", exe, sizeof(exe) - 1), 0);
  // The host executable's path converts to a path under drive Z.
  std::wstring expected = win32::ToWindowsPath(exe);
  EXPECT_EQ(L"Z:\\", expected.substr(0, 3));
  EXPECT_EQ(expected.size(), GetModuleFileNameW(nullptr, buffer, MAX_PATH));
  EXPECT_EQ(expected, buffer);
  WCHAR small[8] = {};
  // With 8 characters of room, the call returns 8, sets ERROR_INSUFFICIENT_BUFFER and leaves the
  // first 7 characters followed by the NUL.
  EXPECT_EQ(8u, GetModuleFileNameW(nullptr, small, 8));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER), GetLastError());
  EXPECT_EQ(expected.substr(0, 7), small);
}

TEST(Folders, LongFoldersNeedThePrefixAndTheCurrentOneRoomForItsBackslash) {
  TempMachine m;
  // Each level is made as CreateDirectoryW would make it: 248 characters at
  // most without the prefix.
  const std::wstring folder = L"C:\\" + std::wstring(100, L'a') + L"\\" + std::wstring(144, L'b');
  // "C:\" plus 100, a backslash and 144 characters makes 248, the most one level may reach.
  const std::string hostFolder = m.c() + "/" + std::string(100, 'a') + "/" + std::string(144, 'b');
  EXPECT_EQ(ERROR_SUCCESS, SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr));
  // One more character, 249, fails with ERROR_FILENAME_EXCED_RANGE.
  EXPECT_EQ(ERROR_FILENAME_EXCED_RANGE, SHCreateDirectoryExW(nullptr, (folder + L"c").c_str(), nullptr));
  // deep is 248 + 1 + 9 + 1 + 20 = 279 characters, so it can only be created through the prefix.
  const std::wstring deep = folder + L"\\" + std::wstring(9, L'c') + L"\\" + std::wstring(20, L'e');
  EXPECT_EQ(ERROR_SUCCESS, SHCreateDirectoryExW(nullptr, (L"\\\\?\\" + deep).c_str(), nullptr));
  EXPECT_TRUE(HostExists(hostFolder + "/" + std::string(9, 'c') + "/" + std::string(20, 'e')));
  // The 10-character sibling is made on the host so that the 259-character SetCurrentDirectoryW
  // below fails on length and not on a missing folder.
  testing_support::MakeHostDirs(hostFolder + "/" + std::string(10, 'c'));

  ULARGE_INTEGER available;
  // Without the prefix, the 279-character path fails with ERROR_PATH_NOT_FOUND.
  EXPECT_FALSE(GetDiskFreeSpaceExW(deep.c_str(), &available, nullptr, nullptr));
  EXPECT_EQ(static_cast<DWORD>(ERROR_PATH_NOT_FOUND), GetLastError());
  EXPECT_TRUE(GetDiskFreeSpaceExW((L"\\\\?\\" + deep).c_str(), &available, nullptr, nullptr));

  char before[4096] = {};
  ASSERT_NE(nullptr, getcwd(before, sizeof(before)));
  // 258 characters and the backslash fit; 259 do not, prefix or not.
  const bool longest = SetCurrentDirectoryW((folder + L"\\" + std::wstring(9, L'c')).c_str());
  // The error is captured at once, before the calls below overwrite it.
  const bool over = SetCurrentDirectoryW((L"\\\\?\\" + folder + L"\\" + std::wstring(10, L'c')).c_str());
  const DWORD overError = GetLastError();
  // Relative paths are counted from there: 258 + "\x" is 260. (Anywhere
  // else they would write beside the test.)
  const auto create = [&](const wchar_t* path) {
    // If setting the directory failed, no file is created, so nothing is written beside the test.
    return longest ? CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr)
                   : INVALID_HANDLE_VALUE;
  };
  // "x" from the 258-character directory makes 260, which fails with ERROR_PATH_NOT_FOUND.
  HANDLE beside = create(L"x");
  const DWORD besideError = GetLastError();
  // "..\x" resolves to the 248-character folder plus "\x", which is short enough to be created
  // there.
  HANDLE above = create(L"..\\x");
  // The host directory is restored before any check can end the test.
  ASSERT_EQ(0, chdir(before));
  EXPECT_TRUE(longest);
  EXPECT_FALSE(over);
  EXPECT_EQ(static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE), overError);
  EXPECT_EQ(INVALID_HANDLE_VALUE, beside);
  EXPECT_EQ(static_cast<DWORD>(ERROR_PATH_NOT_FOUND), besideError);
  ASSERT_NE(INVALID_HANDLE_VALUE, above);
  CloseHandle(above);
  EXPECT_TRUE(HostExists(hostFolder + "/x"));
}
