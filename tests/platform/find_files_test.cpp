#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <windows.h>

#include "support/temp_machine.h"

using testing_support::MakeHostDirs;
using testing_support::TempMachine;
using testing_support::WriteHostFile;

namespace {

// Names a search returns, in order; "!<error>" when it finds nothing.
std::vector<std::wstring> Search(const std::wstring& pattern) {
  WIN32_FIND_DATAW data;
  HANDLE search = FindFirstFileW(pattern.c_str(), &data);
  // A failing first call yields a one-element list, so an error code such as 2 compares as L"!2"
  // beside ordinary name lists.
  if (search == INVALID_HANDLE_VALUE) return {L"!" + std::to_wstring(GetLastError())};
  std::vector<std::wstring> names;
  do {
    names.push_back(data.cFileName);
  } while (FindNextFileW(search, &data));
  // The loop ends only when FindNextFileW fails, so this checks that the search ran out of entries
  // rather than breaking off with another error.
  EXPECT_EQ(static_cast<DWORD>(ERROR_NO_MORE_FILES), GetLastError());
  EXPECT_TRUE(FindClose(search));
  return names;
}

using Names = std::vector<std::wstring>;

}  // namespace

TEST(FindFiles, DirectoryContentsInNameOrderWithDotEntries) {
  TempMachine m;
  WriteHostFile(m.c() + "/d/beta.txt", "12345");
  WriteHostFile(m.c() + "/d/Alpha.TXT", "");
  WriteHostFile(m.c() + "/d/README", "");
  MakeHostDirs(m.c() + "/d/sub");
  MakeHostDirs(m.c() + "/empty");

  // Names come in case-insensitive order with the dot entries first: "Alpha.TXT" sorts before
  // "beta.txt" even though uppercase comes before lowercase in code order. "*.*" also matches
  // names without a dot, such as README and sub.
  EXPECT_EQ((Names{L".", L"..", L"Alpha.TXT", L"beta.txt", L"README", L"sub"}), Search(L"C:\\D\\*.*"));
  // A lowercase drive and folder with forward slashes name the same folder, and "*" lists the same
  // entries as "*.*".
  EXPECT_EQ((Names{L".", L"..", L"Alpha.TXT", L"beta.txt", L"README", L"sub"}), Search(L"c:/d/*"));
  EXPECT_EQ((Names{L"Alpha.TXT", L"beta.txt"}), Search(L"C:\\d\\*.txt"));
  // "?" stands for exactly one character, so "b?ta.*" matches only beta.txt.
  EXPECT_EQ((Names{L"beta.txt"}), Search(L"C:\\d\\b?ta.*"));
  // Matching ignores case, but the name comes back as stored.
  EXPECT_EQ((Names{L"README"}), Search(L"C:\\d\\readme.*"));
  EXPECT_EQ((Names{L".", L".."}), Search(L"C:\\empty\\*.*"));
  // Drive roots have no dot entries.
  EXPECT_EQ((Names{L"d", L"empty"}), Search(L"C:\\*"));
}

TEST(FindFiles, SingleEntriesAndFailures) {
  TempMachine m;
  WriteHostFile(m.c() + "/d/Data.bin", "12345");
  MakeHostDirs(m.c() + "/d/Sub");

  WIN32_FIND_DATAW data;
  // A pattern without wildcards finds just that one entry, whatever its case.
  HANDLE search = FindFirstFileW(L"C:\\D\\DATA.BIN", &data);
  ASSERT_NE(INVALID_HANDLE_VALUE, search);
  EXPECT_EQ(std::wstring(L"Data.bin"), data.cFileName);  // the name as stored
  // The five bytes written are reported in nFileSizeLow.
  EXPECT_EQ(5u, data.nFileSizeLow);
  EXPECT_FALSE(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_FALSE(FindNextFileW(search, &data));
  FindClose(search);
  // A handle that is already closed is refused a second time.
  EXPECT_FALSE(FindClose(search));

  // A directory named alone returns an entry for the directory itself, not its contents.
  search = FindFirstFileW(L"C:\\d\\sub", &data);
  ASSERT_NE(INVALID_HANDLE_VALUE, search);
  EXPECT_TRUE(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(std::wstring(L"Sub"), data.cFileName);
  FindClose(search);

  EXPECT_EQ((Names{L"!2"}), Search(L"C:\\d\\sub\\"));  // a trailing backslash names nothing
  EXPECT_EQ((Names{L"!2"}), Search(L"C:\\"));
  // A pattern that matches nothing fails with 2, the same code as a missing file. A missing folder
  // or drive gives 3 instead, and a share path gives 53.
  EXPECT_EQ((Names{L"!2"}), Search(L"C:\\d\\*.exe"));
  EXPECT_EQ((Names{L"!2"}), Search(L"C:\\d\\missing.txt"));
  EXPECT_EQ((Names{L"!3"}), Search(L"C:\\nowhere\\*.*"));
  EXPECT_EQ((Names{L"!3"}), Search(L"Q:\\*.*"));
  EXPECT_EQ((Names{L"!53"}), Search(L"\\\\server\\share\\*"));
}

TEST(FindFiles, PatternsOfMaxPathOrMoreNeedThePrefix) {
  TempMachine m;
  // The limit holds for the whole pattern: "C:\<252>\*.*" is 259 characters
  // and lists, "C:\<253>\*.*" is 260 and fails, though its folder is shorter.
  MakeHostDirs(m.c() + "/" + std::string(252, 'm'));
  MakeHostDirs(m.c() + "/" + std::string(253, 'k'));
  EXPECT_EQ((Names{L".", L".."}), Search(L"C:\\" + std::wstring(252, L'm') + L"\\*.*"));
  EXPECT_EQ((Names{L"!3"}), Search(L"C:\\" + std::wstring(253, L'k') + L"\\*.*"));
  EXPECT_EQ((Names{L".", L".."}), Search(L"\\\\?\\C:\\" + std::wstring(253, L'k') + L"\\*.*"));

  // A folder of 257 characters.
  const std::wstring folder = L"C:\\" + std::wstring(254, L'l');
  // The folder "C:\" plus 254 characters is 257 long, so "\*.*" makes 261 and "\Inside.txt" makes
  // 268; both go past the limit.
  WriteHostFile(m.c() + "/" + std::string(254, 'l') + "/Inside.txt", "");
  MakeHostDirs(m.c() + "/" + std::string(254, 'l') + "/Sub.");
  EXPECT_EQ((Names{L"!3"}), Search(folder + L"\\*.*"));
  EXPECT_EQ((Names{L"!3"}), Search(folder + L"\\Inside.txt"));
  EXPECT_EQ((Names{L".", L"..", L"Inside.txt", L"Sub."}), Search(L"\\\\?\\" + folder + L"\\*.*"));
  EXPECT_EQ((Names{L"Inside.txt"}), Search(L"\\\\?\\" + folder + L"\\INSIDE.txt"));
  // The trailing dot is part of the name that is matched and returned.
  EXPECT_EQ((Names{L"Sub."}), Search(L"\\\\?\\" + folder + L"\\sub."));
  // A ".." component under the prefix fails with 123 rather than reaching the parent folder.
  EXPECT_EQ((Names{L"!123"}), Search(L"\\\\?\\" + folder + L"\\..\\*"));
}

TEST(FindFiles, ASearchMadeToBreakOffFailsWithAnIoErrorAfterItsEntries) {
  TempMachine m;
  for (const char* name : {"a", "b", "c"}) WriteHostFile(m.c() + "/Flaky/" + name, "");
  WriteHostFile(m.c() + "/other/a", "");
  // The folder to break is matched regardless of case ("flaky" against "Flaky"). The count of 2
  // still lets the dot entries through and then gives a and b, so the dot entries are not counted.
  setenv("WIN32_SEARCH_BREAK", "flaky", 1);
  setenv("WIN32_SEARCH_BREAK_AFTER", "2", 1);
  WIN32_FIND_DATAW data;
  HANDLE search = FindFirstFileW(L"C:\\Flaky\\*", &data);
  ASSERT_NE(INVALID_HANDLE_VALUE, search);
  // The first entry comes from FindFirstFileW, so the list starts with it before the loop.
  std::vector<std::wstring> names{data.cFileName};
  while (FindNextFileW(search, &data)) names.push_back(data.cFileName);
  EXPECT_EQ(static_cast<DWORD>(ERROR_IO_DEVICE), GetLastError());
  // Once broken, the search keeps failing.
  EXPECT_FALSE(FindNextFileW(search, &data));  // it stays broken
  FindClose(search);
  EXPECT_EQ((Names{L".", L"..", L"a", L"b"}), names);
  // Other folders and lookups of one name are searched whole.
  EXPECT_EQ((Names{L".", L"..", L"a"}), Search(L"C:\\other\\*"));
  EXPECT_EQ((Names{L"c"}), Search(L"C:\\Flaky\\c"));
  // With no entry to give, the search fails at once; unset, it is whole again.
  setenv("WIN32_SEARCH_BREAK_AFTER", "0", 1);
  // This is written inline instead of using Search, because Search expects ERROR_NO_MORE_FILES at
  // the end, while here the search ends with the I/O error after its dot entries.
  EXPECT_EQ((Names{L".", L".."}), [&] {
    Names got;
    HANDLE s = FindFirstFileW(L"C:\\Flaky\\*.*", &data);
    if (s == INVALID_HANDLE_VALUE) return Names{L"!" + std::to_wstring(GetLastError())};
    do got.push_back(data.cFileName);
    while (FindNextFileW(s, &data));
    EXPECT_EQ(static_cast<DWORD>(ERROR_IO_DEVICE), GetLastError());
    FindClose(s);
    return got;
  }());
  // Both variables belong to the process, so they are removed before later searches and tests.
  unsetenv("WIN32_SEARCH_BREAK");
  unsetenv("WIN32_SEARCH_BREAK_AFTER");
  EXPECT_EQ((Names{L".", L"..", L"a", L"b", L"c"}), Search(L"C:\\Flaky\\*"));
}
