// The installer with packages whose paths reach the limits: the copy
// unpacked in Common Files is 25 characters longer than the installed one at
// C:\Program Files\korva\, so it crosses MAX_PATH first. And with install
// folders that reach them: the updater's files go deepest below it.
#include <algorithm>
#include <filesystem>
#include <map>
#include <string>

#include "shared/file_system.h"
#include "support/e2e_installer.h"
#include "support/host_tree.h"

namespace testing_support {
namespace {

using DeepPathsTest = InstallerE2eTest;

// The package's unpack folder beside it in Common Files, and where the
// product goes.
const size_t kUnpackedPrefix = 48;
const size_t kInstalledPrefix = 23;

// Adds to the product tree a file whose path in the unpack folder has
// `length` characters, in folders of 40 characters that stay within their
// limit there.
std::string AddDeepFile(const std::string& product, size_t length) {
  std::string folder = "deep";
  for (char letter = 'a'; kUnpackedPrefix + folder.size() + 41 <= 240; ++letter) {
    folder += "/" + std::string(40, letter);
  }
  const std::string name = std::string(length - kUnpackedPrefix - folder.size() - 1 - 4, 'n') + ".dat";
  WriteHostFile(product + "/" + folder + "/" + name, "deep data");
  return folder + "/" + name;
}

// A package whose unpacked copy would hold a path too long fails to unpack
// and leaves nothing of itself, though its installed copy would fit; one
// that reaches the limit installs whole, and the unpack folder goes.
TEST_F(DeepPathsTest, PastTheLimitOnceUnpackedFailsWholeAndAtTheLimitInstalls) {
  const std::string product = scratch() + "/product";
  const std::string tooDeep = AddDeepFile(product, MAX_PATH);
  ASSERT_LT(kInstalledPrefix + tooDeep.size(), static_cast<size_t>(MAX_PATH));
  ASSERT_TRUE(PackDirectory(product, scratch() + "/service/korva.7z"));
  {
    ProgramRun run;
    HWND main = StartAndWaitForMainWindow(&run);
    ASSERT_NE(nullptr, main);
    std::string text;
    HWND box = PressForMessageBox(run, main, "ButtonInstall", &text);
    ASSERT_NE(nullptr, box);
    EXPECT_EQ("解压失败", text);
    ASSERT_TRUE(Click(box, "ButtonYes"));
    ExpectEndsCleanly(&run);
  }
  EXPECT_FALSE(HostExists(InstallDirHost()));
  std::wstring location;
  EXPECT_FALSE(UninstallValue(L"InstallLocation", &location));
  EXPECT_FALSE(HostExists(DataDirHost() + "/korva.7z"));
  EXPECT_FALSE(HostExists(DataDirHost() + "/korva"));

  std::filesystem::remove_all(product + "/deep");
  const std::string deep = AddDeepFile(product, MAX_PATH - 1);
  ASSERT_TRUE(PackDirectory(product, scratch() + "/service/korva.7z"));
  {
    ProgramRun run;
    HWND main = StartAndWaitForMainWindow(&run);
    ASSERT_NE(nullptr, main);
    ASSERT_TRUE(InstallAndClose(&run, main));
  }
  EXPECT_EQ("deep data", ReadHostFile(InstallDirHost() + "/" + deep));
  EXPECT_TRUE(HostExists(InstallDirHost() + "/update/update.exe"));
  EXPECT_FALSE(HostExists(DataDirHost() + "/korva"));
  EXPECT_FALSE(HostExists(DataDirHost() + "/korva.7z"));
  ASSERT_TRUE(UninstallValue(L"InstallLocation", &location));
  EXPECT_EQ(L"C:\\Program Files\\korva\\", location);
}

// Where install.json puts the product: a folder of C: whose path, with
// "korva" and without the backslash, has `length` characters.
std::string Location(size_t length) { return DeepFolder(length - 9, 'a') + "/"; }

// The longest install folder for the updater's files: the longest,
// api-ms-win-core-processthreads-l1-1-1.dll, goes to "\update\" below it
// and must stay below MAX_PATH.
const size_t kDeepestInstallFolder = MAX_PATH - 1 - 8 - 41;

// An install folder the product cannot go into is refused by the check
// before anything is made, fetched or removed, offline as online: one past
// the folder limit, and an older copy's that is too deep for the updater's
// files. At that depth less one the product installs whole.
TEST_F(DeepPathsTest, AnInstallFolderTooDeepForTheProductIsRefusedBeforeAnythingIsDone) {
  // C: as it stands, less the logs the runs write.
  const auto drive = [&] {
    std::map<std::string, std::string> tree = HostTree(machine().c());
    for (auto entry = tree.begin(); entry != tree.end();) {
      entry = entry->first.size() > 4 && entry->first.substr(entry->first.size() - 4) == ".log" ? tree.erase(entry)
                                                                                                 : ++entry;
    }
    return tree;
  };
  // Install pressed on a machine with these facts: the box that asks for
  // another folder, and the window ready again.
  const auto refused = [&](ProgramRun* run, HWND main, const std::string& facts) {
    SCOPED_TRACE(facts);
    SetMachineFacts(facts);
    std::string text;
    HWND box = PressForMessageBox(*run, main, "ButtonInstall", &text);
    ASSERT_NE(nullptr, box);
    ASSERT_EQ("安装路径不合法，请重新选择", text);
    AnswerMessageBox(box, "ButtonYes");
    ASSERT_TRUE(WaitUntilEnabled(main, kWindowTimeoutMs));
  };
  const auto quit = [&](ProgramRun* run, HWND main) {
    HWND box = PressForMessageBox(*run, main, "ButtonClose");
    ASSERT_NE(nullptr, box);
    ASSERT_TRUE(Click(box, "ButtonYes"));
    ExpectEndsCleanly(run);
  };

  installer().WriteInstallJson(service().BaseUrl(), "C:/" + Location(kMaxFolderPath + 4));
  {
    ProgramRun run;
    HWND main = StartAndWaitForMainWindow(&run);
    ASSERT_NE(nullptr, main);
    const std::map<std::string, std::string> before = drive();
    for (const char* facts : {R"({"network": "offline"})", "{}"}) {
      refused(&run, main, facts);
      if (HasFatalFailure()) return;
    }
    quit(&run, main);
    EXPECT_EQ(before, drive());
  }
  EXPECT_NE(std::string::npos, LogText().find("install path is not valid : C:\\deep\\aaaa"));
  EXPECT_TRUE(service().Requests().empty());

  // An older copy, installed where it fits and then found one character
  // deeper, with its uninstall entry there: the installer keeps to it.
  const std::string fits = machine().c() + "/" + Location(kDeepestInstallFolder);
  installer().WriteInstallJson(service().BaseUrl(), "C:/" + Location(kDeepestInstallFolder));
  {
    ProgramRun run;
    HWND main = StartAndWaitForMainWindow(&run);
    ASSERT_NE(nullptr, main);
    ASSERT_TRUE(InstallAndClose(&run, main));
  }
  EXPECT_TRUE(HostExists(fits + "korva/update/api-ms-win-core-processthreads-l1-1-1.dll"));
  EXPECT_TRUE(HostExists(fits + "korva/bin/route.dat"));
  std::wstring location;
  ASSERT_TRUE(UninstallValue(L"InstallLocation", &location));
  EXPECT_EQ(kDeepestInstallFolder + 1, location.size());

  const std::string deeper = machine().c() + "/" + Location(kDeepestInstallFolder + 1);
  std::filesystem::rename(fits.substr(0, fits.size() - 1), deeper.substr(0, deeper.size() - 1));
  std::string windows = "C:\\" + Location(kDeepestInstallFolder + 1) + "korva\\";
  std::replace(windows.begin(), windows.end(), '/', '\\');
  ASSERT_TRUE(SetUninstallValue(L"InstallLocation", std::wstring(windows.begin(), windows.end())));
  const size_t requests = service().Requests().size();
  {
    ProgramRun run;
    HWND main = StartAndWaitForMainWindow(&run);
    ASSERT_NE(nullptr, main);
    EXPECT_EQ(windows, ControlText(main, "EditDirectory"));
    const std::map<std::string, std::string> before = drive();
    refused(&run, main, "{}");
    if (HasFatalFailure()) return;
    quit(&run, main);
    EXPECT_EQ(before, drive());
  }
  EXPECT_TRUE(HostExists(deeper + "korva/bin/route.dat"));
  ASSERT_TRUE(UninstallValue(L"InstallLocation", &location));
  EXPECT_EQ(std::wstring(windows.begin(), windows.end()), location);
  EXPECT_EQ(requests, service().Requests().size());
}

}  // namespace
}  // namespace testing_support
