/*
 * Checks that LoadLibraryW, GetProcAddress, GetModuleHandleW, GetModuleFileNameW and FreeLibrary
 * treat a host shared library copied onto the temporary machine as a Windows DLL.
 * CopyArchiveLibrary places that library at a machine path. Each test loads it by a Windows path,
 * looks up exports and frees it, with loads and frees counted. Further tests cover the long-path
 * prefix, a bare name found in the current directory with its extension added, and system modules,
 * which resolve to the platform's own functions and can have exports hidden by config.
 */
#include <gtest/gtest.h>

#include <windows.h>
#include <winreg.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/temp_machine.h"

using testing_support::TempMachine;

namespace {
void CopyArchiveLibrary(const std::string& to) {
  // Parent folders are created first because copy_file does not create them; copy_file also throws
  // if the target already exists.
  std::filesystem::create_directories(std::filesystem::path(to).parent_path());
  std::filesystem::copy_file("/usr/lib/p7zip/7z.so", to);
}
}  // namespace

TEST(Modules, HostLibraryLoadsUnderItsWindowsName) {
  TempMachine m;
  CopyArchiveLibrary(m.c() + "/Tools/7z.dll");
  // The path is matched regardless of case.
  HMODULE module = LoadLibraryW(L"c:\\TOOLS\\7Z.DLL");
  ASSERT_NE(nullptr, module);
  EXPECT_NE(nullptr, GetProcAddress(module, "CreateObject"));
  EXPECT_NE(nullptr, GetProcAddress(module, "GetHashers"));
  EXPECT_EQ(nullptr, GetProcAddress(module, "NoSuchExport"));
  // A missing export returns null and sets ERROR_PROC_NOT_FOUND.
  EXPECT_EQ(static_cast<DWORD>(ERROR_PROC_NOT_FOUND), GetLastError());
  WCHAR path[MAX_PATH];
  ASSERT_GT(GetModuleFileNameW(module, path, MAX_PATH), 0u);
  // The module's file name is reported in the stored case, not the case passed to LoadLibraryW.
  EXPECT_STREQ(L"C:\\Tools\\7z.dll", path);
  // The loaded module is also found by its base name alone.
  EXPECT_EQ(module, GetModuleHandleW(L"7z.dll"));

  // Loaded twice, freed twice; a third free is refused.
  EXPECT_EQ(module, LoadLibraryW(L"C:\\Tools\\7z.dll"));
  EXPECT_TRUE(FreeLibrary(module));
  EXPECT_TRUE(FreeLibrary(module));
  EXPECT_FALSE(FreeLibrary(module));
  // After the last free, the module can no longer be found by name.
  EXPECT_EQ(nullptr, GetModuleHandleW(L"7z.dll"));

  EXPECT_EQ(nullptr, LoadLibraryW(L"C:\\Tools\\missing.dll"));
  EXPECT_EQ(static_cast<DWORD>(ERROR_MOD_NOT_FOUND), GetLastError());
  testing_support::WriteHostFile(m.c() + "/Tools/broken.dll", "not a library");
  EXPECT_EQ(nullptr, LoadLibraryW(L"C:\\Tools\\broken.dll"));
  // A file that exists but is not a library fails with ERROR_BAD_EXE_FORMAT rather than
  // ERROR_MOD_NOT_FOUND.
  EXPECT_EQ(static_cast<DWORD>(ERROR_BAD_EXE_FORMAT), GetLastError());
}

TEST(Modules, ALibraryOfALongPathLoadsOnlyWithThePrefix) {
  TempMachine m;
  CopyArchiveLibrary(m.c() + "/" + std::string(245, 'd') + "/" + std::string(20, 'l') + "/7z.dll");
  // The path is 3 + 245 + 1 + 20 + 7 = 276 characters, past the limit without the prefix.
  const std::wstring path = L"C:\\" + std::wstring(245, L'd') + L"\\" + std::wstring(20, L'l') + L"\\7z.dll";
  EXPECT_EQ(nullptr, LoadLibraryW(path.c_str()));
  HMODULE module = LoadLibraryW((L"\\\\?\\" + path).c_str());
  ASSERT_NE(nullptr, module);
  EXPECT_NE(nullptr, GetProcAddress(module, "CreateObject"));
  EXPECT_TRUE(FreeLibrary(module));
}

TEST(Modules, BareNameIsFoundInTheCurrentDirectoryWithDefaultExtension) {
  TempMachine m;
  CopyArchiveLibrary(m.c() + "/Here/7z.dll");
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(m.c() + "/Here");
  // "7z" gets ".dll" added and is found in the current directory. The directory is restored right
  // after, before the assert can end the test.
  HMODULE module = LoadLibraryW(L"7z");
  std::filesystem::current_path(previous);
  ASSERT_NE(nullptr, module);
  EXPECT_TRUE(FreeLibrary(module));
  // Once the module is freed and the directory restored, the bare name no longer finds a library.
  EXPECT_EQ(nullptr, LoadLibraryW(L"7z"));
}

TEST(Modules, SystemModulesAreThePlatform) {
  TempMachine m;
  HMODULE advapi = GetModuleHandleW(L"ADVAPI32.DLL");
  ASSERT_NE(nullptr, advapi);
  EXPECT_EQ(advapi, LoadLibraryW(L"advapi32"));
  EXPECT_TRUE(FreeLibrary(advapi));  // never unloaded
  EXPECT_EQ(reinterpret_cast<void*>(&RegDeleteKeyExW),
            reinterpret_cast<void*>(GetProcAddress(advapi, "RegDeleteKeyExW")));
  // kernel32 does not export this function.
  EXPECT_EQ(nullptr, GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "RegDeleteKeyExW"));

  // A machine that hides the export behaves like an older system.
  m.WriteConfig(R"({"hide_exports": ["RegDeleteKeyExW"]})");
  // Config written after the module was loaded takes effect at the next lookup.
  EXPECT_EQ(nullptr, GetProcAddress(advapi, "RegDeleteKeyExW"));
  EXPECT_EQ(static_cast<DWORD>(ERROR_PROC_NOT_FOUND), GetLastError());

  WCHAR path[MAX_PATH];
  ASSERT_GT(GetModuleFileNameW(advapi, path, MAX_PATH), 0u);
  EXPECT_STREQ(L"C:\\Windows\\System32\\advapi32.dll", path);
  // A null handle gives the test executable, whose last path part is "module_test".
  ASSERT_GT(GetModuleFileNameW(GetModuleHandleW(nullptr), path, MAX_PATH), 0u);
  EXPECT_EQ(L"module_test", std::wstring(path).substr(std::wstring(path).rfind(L'\\') + 1));
  EXPECT_EQ(GetModuleHandleW(nullptr), GetModuleHandleW(L"module_test"));
}
