// The installer with packages whose paths reach the limits: the copy
// unpacked in Common Files is 25 characters longer than the installed one at
// C:\Program Files\korva\, so it crosses MAX_PATH first.
#include <filesystem>
#include <string>

#include "support/e2e_installer.h"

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

}  // namespace
}  // namespace testing_support
