/*
 * Runs the shared text conversion, separator, UTC stamp, directory and product-constant helpers
 * against a TempMachine, whose C: drive is a host folder (m.c()) and whose ANSI code page a config
 * write can change. Each test checks fixed expected values, so these helpers are pinned to exact
 * bytes, lengths and paths.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include <windows.h>
#include <shlobj.h>

#include "internal/machine.h"
#include "shared/product_constants.h"
#include "shared/program_dirs.h"
#include "shared/text_convert.h"
#include "shared/utc_time.h"
#include "support/far_time_zone.h"
#include "support/temp_machine.h"

using testing_support::TempMachine;

TEST(TextConvert, EmptyInputsGiveEmptyResults) {
  TempMachine m;
  EXPECT_EQ("", WideToAnsi(L""));
  EXPECT_EQ(L"", AnsiToWide(""));
  EXPECT_EQ(L"", Utf8ToWide(""));
  EXPECT_EQ("", WideToUtf8(L""));
  EXPECT_EQ("", AnsiToUtf8(""));
}

TEST(TextConvert, AnsiIsGbkAndUtf8RoundTrips) {
  TempMachine m;
  // The text mixes CJK, ASCII and the euro sign, and the round trip on the next lines expects
  // every one of them to survive the default ANSI page.
  const std::wstring text = L"韩版 korva 安装 \x20AC";
  std::string ansi = WideToAnsi(text);
  EXPECT_EQ(text, AnsiToWide(ansi));
  EXPECT_EQ(WideToUtf8(text), AnsiToUtf8(ansi));
  // Fixed input and output bytes tie AnsiToUtf8 to the code page's real table, not just to
  // agreement with WideToAnsi.
  EXPECT_EQ("\xE5\xAE\x89\xE8\xA3\x85", AnsiToUtf8("\xB0\xB2\xD7\xB0"));

  // Outside the code page: the default character; UTF-8 keeps everything.
  const std::wstring foreign = L"x\x0E01y\x00C5" + std::wstring(1, static_cast<WCHAR>(0x1F600));
  // Each unmappable character becomes exactly one '?': five wide characters, three of them outside
  // the page, give five bytes.
  EXPECT_EQ("x?y??", WideToAnsi(foreign));
  EXPECT_EQ(foreign, Utf8ToWide(WideToUtf8(foreign)));
  // The literal is split so the hex escape cannot absorb the following 'b'; the dangling lead byte
  // 0xC3 turns into one U+FFFD and the 'b' after it survives.
  EXPECT_EQ(L"a\xFFFD" L"b", Utf8ToWide("a\xC3" "b"));

  // Conversion stops at an embedded NUL.
  EXPECT_EQ("ab", WideToAnsi(std::wstring(L"ab\0cd", 5)));
  // The explicit length keeps the NUL inside the string; without it the string constructor would
  // already stop at the NUL.
  EXPECT_EQ(L"ab", Utf8ToWide(std::string("ab\0cd", 5)));
}

TEST(TextConvert, Cp1252Machine) {
  TempMachine m;
  // With code page 1252, é is the single byte 0xE9, and a CJK character has no mapping, so it
  // becomes '?'.
  m.WriteConfig(R"({"acp": 1252})");
  EXPECT_EQ("caf\xE9", WideToAnsi(L"café"));
  EXPECT_EQ("?", WideToAnsi(L"安"));
  EXPECT_EQ("caf\xC3\xA9", AnsiToUtf8("caf\xE9"));
}

TEST(TextConvert, BackslashHelpersAndTheirLimits) {
  EXPECT_EQ(L"C:\\dir\\", AddBackslash(L"C:\\dir"));
  EXPECT_EQ(L"C:\\dir\\", AddBackslash(L"C:\\dir\\"));
  EXPECT_EQ(L"C:\\dir", RemoveBackslash(L"C:\\dir\\"));
  EXPECT_EQ(L"C:\\dir", RemoveBackslash(L"C:\\dir"));
  // A drive root keeps its separator, since "C:" alone would name something else.
  EXPECT_EQ(L"C:\\", RemoveBackslash(L"C:\\"));
  // Empty input gains no lone separator.
  EXPECT_EQ(L"", AddBackslash(L""));

  // Past the shell's MAX_PATH buffer the same rules hold: a deep folder
  // that lost its separator would have its parent searched instead.
  std::wstring p258 = L"C:\\" + std::wstring(255, L'a');
  // Worked numbers: p258 is 3 + 255 = 258 characters, and with a separator 259 plus NUL fits a 260
  // buffer; p259 plus a separator is 260 plus NUL, one past MAX_PATH, and must still be handled.
  std::wstring p259 = p258 + L"b";
  EXPECT_EQ(p258 + L"\\", AddBackslash(p258));
  EXPECT_EQ(p259 + L"\\", AddBackslash(p259));
  EXPECT_EQ(p259, RemoveBackslash(p259 + L"\\"));
  // p300 is 3 + 296 + 1 = 300 characters ending in a separator, so substr(0, 299) is the same path
  // without it.
  std::wstring p300 = L"C:\\" + std::wstring(296, L'a') + L"\\";
  EXPECT_EQ(p300, AddBackslash(p300));
  EXPECT_EQ(p300.substr(0, 299), RemoveBackslash(p300));
  EXPECT_EQ(p300 + L"x\\", AddBackslash(p300 + L"x"));
  EXPECT_EQ(p300 + L"x", RemoveBackslash(p300 + L"x"));
}

// Both stamps show UTC, told apart from local time by a zone half a day away.
TEST(TextConvert, UtcStamps) {
  testing_support::FarTimeZone zone;
  // The two reads of time() bracket both calls, so each stamp must show a second inside that
  // window.
  const time_t before = time(nullptr);
  std::wstring date = GetUtcDate();
  std::wstring stamp = GetUtcTimestamp();
  const time_t after = time(nullptr);
  using testing_support::Clock;
  EXPECT_TRUE(testing_support::ShowsTimeWithin(WideToUtf8(date), "%Y-%m-%d", Clock::kUtc, before, after))
      << WideToUtf8(date);
  EXPECT_TRUE(testing_support::ShowsTimeWithin(WideToUtf8(stamp), "%Y%m%d%H%M%S", Clock::kUtc, before, after))
      << WideToUtf8(stamp);
}

TEST(TextConvert, TempAndModuleDirectories) {
  TempMachine m;
  std::wstring temp = GetTempDir();
  ASSERT_FALSE(temp.empty());
  EXPECT_EQ(L'\\', temp.back());
  DWORD attributes = GetFileAttributesW(temp.c_str());
  ASSERT_NE(INVALID_FILE_ATTRIBUTES, attributes);
  EXPECT_TRUE(attributes & FILE_ATTRIBUTE_DIRECTORY);
  // A second call must return the identical string.
  EXPECT_EQ(temp, GetTempDir());

  char exe[4096] = {};
  // readlink writes no terminator; reading at most sizeof - 1 into the zeroed buffer keeps one.
  ASSERT_GT(readlink("/proc/self/exe", exe, sizeof(exe) - 1), 0);
  std::string host = exe;
  EXPECT_EQ(win32::ToWindowsPath(host.substr(0, host.rfind('/'))) + L"\\", GetModuleDir());
}

TEST(ProductConstants, JoinAsTheProgramsJoinThem) {
  TempMachine m;
  EXPECT_EQ(L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{5D2A7E41-3C86-4B19-9F07-A1E4C6B3D852}",
            std::wstring(kUninstallRegKey) + kProductGuid);
  EXPECT_EQ(L"更新文件解压失败", std::wstring(kUpdateResultTexts[3]));
  EXPECT_EQ(L"其他错误", std::wstring(kInstallResultTexts[10]));
  // A forward-slash fragment joined to a backslash directory is a usable path.
  std::wstring dir = L"C:\\Program Files (x86)\\korva\\";
  // SHCreateDirectoryExW also creates the missing parent folders and returns 0 (ERROR_SUCCESS) on
  // success.
  ASSERT_EQ(0, SHCreateDirectoryExW(nullptr, (dir + L"resources\\cplus-module").c_str(), nullptr));
  // CREATE_NEW fails if the file already exists, so a valid handle means the joined path named a
  // fresh file.
  HANDLE file = CreateFileW((dir + kModuleSubdir + kUpdateConfigFile).c_str(), GENERIC_WRITE, 0, nullptr,
                            CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, file);
  CloseHandle(file);
  EXPECT_TRUE(testing_support::HostExists(m.c() + "/Program Files (x86)/korva/resources/cplus-module/update.json"));
}
