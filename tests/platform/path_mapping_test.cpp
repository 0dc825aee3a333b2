#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <string>

#include <windows.h>

#include "internal/machine.h"
#include "support/temp_machine.h"

using testing_support::TempMachine;

TEST(PathMapping, DrivesCaseAndSeparators) {
  TempMachine m;
  testing_support::MakeHostDirs(m.c() + "/Program Files/Korva");
  std::string host;
  DWORD err = 0;
  ASSERT_TRUE(win32::ToHostPath(L"c:/PROGRAM FILES\\korva\\new.txt", &host, &err));
  EXPECT_EQ(m.c() + "/Program Files/Korva/new.txt", host);
  ASSERT_TRUE(win32::ToHostPath(L"C:\\a\\.\\b\\..\\c", &host, &err));
  EXPECT_EQ(m.c() + "/a/c", host);
  ASSERT_TRUE(win32::ToHostPath(L"\\\\?\\C:\\x", &host, &err));
  EXPECT_EQ(m.c() + "/x", host);
}

TEST(PathMapping, HostRootIsDriveZAndMapsBack) {
  TempMachine m;
  std::string host;
  DWORD err = 0;
  ASSERT_TRUE(win32::ToHostPath(L"Z:\\tmp", &host, &err));
  EXPECT_EQ("/tmp", host);
  EXPECT_EQ(L"Z:\\usr\\lib", win32::ToWindowsPath("/usr/lib"));
  EXPECT_EQ(L"C:\\Windows\\x.dll", win32::ToWindowsPath(m.c() + "/Windows/x.dll"));
}

TEST(PathMapping, UnknownDrivesAndUncPathsFail) {
  TempMachine m;
  std::string host;
  DWORD err = 0;
  EXPECT_FALSE(win32::ToHostPath(L"Q:\\nothing", &host, &err));
  EXPECT_EQ(static_cast<DWORD>(ERROR_PATH_NOT_FOUND), err);
  EXPECT_FALSE(win32::ToHostPath(L"\\\\server\\share\\x", &host, &err));
  EXPECT_EQ(static_cast<DWORD>(ERROR_BAD_NETPATH), err);
  EXPECT_FALSE(win32::ToHostPath(L"C:\\a|b", &host, &err));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_NAME), err);
  testing_support::MakeHostDirs(m.dir() + "/d");
  EXPECT_TRUE(win32::ToHostPath(L"D:\\data", &host, &err));
  EXPECT_EQ(m.dir() + "/d/data", host);
}

namespace {

// The error ToHostPath gives, or 0 with the host path in *host.
DWORD MapError(const std::wstring& path, std::string* host = nullptr) {
  std::string mapped;
  DWORD err = 0;
  if (!win32::ToHostPath(path, &mapped, &err)) return err;
  if (host) *host = mapped;
  return 0;
}

}  // namespace

TEST(PathMapping, PlainPathsAreCountedAsTheSystemFormsThem) {
  TempMachine m;
  const std::wstring dir = L"C:\\" + std::wstring(200, L'd');  // 203 characters
  EXPECT_EQ(0u, MapError(dir + L"\\" + std::wstring(55, L'f')));  // 259
  EXPECT_EQ(static_cast<DWORD>(ERROR_PATH_NOT_FOUND), MapError(dir + L"\\" + std::wstring(56, L'f')));
  // Steps, doubled separators and the last name's trailing dots and blanks
  // are gone before the count; "/" is a separator.
  EXPECT_EQ(0u, MapError(dir + L"\\x\\..\\.\\\\" + std::wstring(55, L'f') + L". ."));
  EXPECT_EQ(static_cast<DWORD>(ERROR_PATH_NOT_FOUND), MapError(L"c:/" + std::wstring(200, L'd') + L"/" +
                                                               std::wstring(56, L'f')));
  // A name inside keeps its blanks and a name of periods only, and loses
  // one trailing period.
  EXPECT_EQ(static_cast<DWORD>(ERROR_PATH_NOT_FOUND), MapError(dir + L"\\...\\" + std::wstring(52, L'f')));
  EXPECT_EQ(static_cast<DWORD>(ERROR_PATH_NOT_FOUND), MapError(dir + L"\\a \\" + std::wstring(53, L'f')));
  EXPECT_EQ(0u, MapError(dir + L"\\a.\\" + std::wstring(53, L'f')));
  // A trailing separator is part of the full path.
  EXPECT_EQ(0u, MapError(dir + L"\\" + std::wstring(54, L'f') + L"\\"));
  EXPECT_EQ(static_cast<DWORD>(ERROR_PATH_NOT_FOUND), MapError(dir + L"\\" + std::wstring(55, L'f') + L"\\"));

  // A relative path counts with the current directory before it.
  testing_support::MakeHostDirs(m.c() + "/" + std::string(200, 'd'));
  char before[4096] = {};
  ASSERT_NE(nullptr, getcwd(before, sizeof(before)));
  ASSERT_EQ(0, chdir((m.c() + "/" + std::string(200, 'd')).c_str()));
  const DWORD fits = MapError(std::wstring(55, L'f'));
  const DWORD over = MapError(std::wstring(56, L'f'));
  const DWORD fromRoot = MapError(L"\\" + std::wstring(56, L'f'));  // the current drive's root
  ASSERT_EQ(0, chdir(before));
  EXPECT_EQ(0u, fits);
  EXPECT_EQ(static_cast<DWORD>(ERROR_PATH_NOT_FOUND), over);
  EXPECT_EQ(0u, fromRoot);
}

TEST(PathMapping, LiteralPathsAreTakenAsTheyStand) {
  TempMachine m;
  testing_support::MakeHostDirs(m.c() + "/Program Files");
  std::string host;
  // Trailing dots and blanks stay part of the name; case is still ignored.
  ASSERT_EQ(0u, MapError(L"\\\\?\\C:\\PROGRAM FILES\\name. ", &host));
  EXPECT_EQ(m.c() + "/Program Files/name. ", host);
  ASSERT_EQ(0u, MapError(L"\\\\?\\C:\\Program Files\\", &host));
  EXPECT_EQ(m.c() + "/Program Files", host);
  // Only a backslash prefix turns normalisation off.
  ASSERT_EQ(0u, MapError(L"//?/C:/Program Files/name. ", &host));
  EXPECT_EQ(m.c() + "/Program Files/name", host);

  const std::wstring p = L"\\\\?\\C:\\Program Files";
  for (const std::wstring& bad : {p + L"\\..\\x", p + L"\\.\\x", p + L"\\\\x", p + L"/x", std::wstring(L"\\\\?\\C:"),
                                  std::wstring(L"\\\\?\\Program Files\\x"), std::wstring(L"\\\\?\\C:x")})
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_NAME), MapError(bad)) << std::string(bad.begin(), bad.end());
  EXPECT_EQ(static_cast<DWORD>(ERROR_BAD_NETPATH), MapError(L"\\\\?\\UNC\\server\\share\\x"));
  EXPECT_EQ(static_cast<DWORD>(ERROR_BAD_NETPATH), MapError(L"\\\\?\\unc\\server\\share\\x"));

  // No MAX_PATH limit; a path the host cannot name is too long.
  std::wstring deep = L"\\\\?\\C:";
  while (deep.size() < 1000) deep += L"\\" + std::wstring(200, L'l');
  EXPECT_EQ(0u, MapError(deep));
  while (deep.size() < PATH_MAX) deep += L"\\" + std::wstring(200, L'l');
  EXPECT_EQ(static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE), MapError(deep));
}

namespace {

// Writes text to a new file through the platform.
bool PutNew(const std::wstring& path, const std::string& text) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD done = 0;
  const bool written = file != INVALID_HANDLE_VALUE && WriteFile(file, text.data(), text.size(), &done, nullptr);
  return file != INVALID_HANDLE_VALUE && CloseHandle(file) && written;
}

// The name a search of pattern finds first, or "" when it finds none.
std::wstring FoundName(const std::wstring& pattern) {
  WIN32_FIND_DATAW entry;
  HANDLE search = FindFirstFileW(pattern.c_str(), &entry);
  if (search == INVALID_HANDLE_VALUE) return L"";
  FindClose(search);
  return entry.cFileName;
}

}  // namespace

TEST(PathMapping, NamesAreTrimmedAsWindowsReadsThem) {
  TempMachine m;
  using testing_support::ReadHostFile;
  ASSERT_TRUE(CreateDirectoryW(L"C:\\d", nullptr));
  ASSERT_TRUE(CreateDirectoryW(L"C:\\d\\sub", nullptr));
  // Names a plain path cannot make, made as they stand.
  ASSERT_TRUE(CreateDirectoryW(L"\\\\?\\C:\\d\\...", nullptr));
  ASSERT_TRUE(CreateDirectoryW(L"\\\\?\\C:\\d\\two.", nullptr));

  // A name followed by a separator loses one trailing period, and none when
  // it is periods only; its trailing blanks stay.
  EXPECT_TRUE(PutNew(L"C:\\d\\sub.\\f.txt", "sub"));
  EXPECT_EQ("sub", ReadHostFile(m.c() + "/d/sub/f.txt"));
  EXPECT_TRUE(PutNew(L"C:\\d\\two..\\f.txt", "two"));
  EXPECT_EQ("two", ReadHostFile(m.c() + "/d/two./f.txt"));
  EXPECT_TRUE(PutNew(L"C:\\d\\...\\f.txt", "dots"));
  EXPECT_EQ("dots", ReadHostFile(m.c() + "/d/.../f.txt"));
  EXPECT_EQ(L"f.txt", FoundName(L"C:\\d\\...\\*.txt"));
  EXPECT_TRUE(CreateDirectoryW(L"C:\\d\\a \\", nullptr));
  EXPECT_TRUE(PutNew(L"C:\\d\\a \\f.txt", "blank"));
  EXPECT_EQ("blank", ReadHostFile(m.c() + "/d/a /f.txt"));
  EXPECT_EQ(L"a ", FoundName(L"C:\\d\\a*"));

  // The last name loses all its trailing periods and blanks: "..." there
  // names the folder it is in.
  EXPECT_EQ(L"f.txt", FoundName(L"C:\\d\\sub\\f.txt. . "));
  std::string host;
  ASSERT_EQ(0u, MapError(L"C:\\d\\sub\\...", &host));
  EXPECT_EQ(m.c() + "/d/sub", host);
  EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(L"C:\\d\\sub.."));
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(L"C:\\d\\two.."));
  // Ended by a separator, it is read as a name inside.
  ASSERT_EQ(0u, MapError(L"C:\\d\\a \\", &host));
  EXPECT_EQ(m.c() + "/d/a ", host);
  ASSERT_EQ(0u, MapError(L"C:\\d\\sub.\\", &host));
  EXPECT_EQ(m.c() + "/d/sub", host);
}
