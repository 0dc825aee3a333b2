// Whole install runs of the kernel, without windows: the waiter's nested
// loop runs on the test's thread, against the test update service and a real
// 7z package.
#pragma once
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <shlobj.h>

#include "installer/install_kernel.h"
#include "installer/install_result.h"
#include "installer_test_util.h"
#include "internal/machine.h"
#include "internal/unicode.h"
#include "server/update_service.h"
#include "shared/product_constants.h"
#include "shared/registry_key.h"
#include "shared/system_helpers.h"

namespace installer_test {

// The file name under which the service offers the main package.
const char kPackageFile[] = "korva_main.7z";

inline std::string Utf8(const std::wstring& text) { return win32::WideToUtf8(text); }

// Host path of a Windows path of the test machine.
inline std::string HostOf(const std::wstring& windowsPath) { return win32::HostPathOrEmpty(windowsPath); }

// Prepare runs the test again in its own directory (false in the
// original), with the installer's files beside it and the service up.
class InstallRunFixture : public ::testing::Test {
 protected:
  bool Prepare() {
    if (!RunInOwnDirectory()) return false;
    machine.reset(new LoggedMachine());
    ResetProcessObjects();
    dir = OwnDirectory();

    // The package: a small product tree.
    testing_support::WriteHostFile(Host("src/korva.exe"), "main program");
    testing_support::WriteHostFile(Host("src/icon.ico"), "icon");
    // The listed programs: the stub records each start.
    PlaceStub(Host("src/bin/setup.exe"));
    PlaceStub(Host("src/bin/cleanup.exe"));
    testing_support::WriteHostFile(Host("src/resources/cplus-module/update.json"), "{}");
    testing_support::MakeHostDirs(Host("packages"));
    Pack(Host("src"), Host("packages/") + kPackageFile);

    EXPECT_TRUE(ServeMainPackage(updates, Host("packages"), kPackageFile));
    EXPECT_TRUE(statistics.Start());

    testing_support::WriteHostFile(dir + "/install.json", InstallJson(statistics.BaseUrl()));
    testing_support::WriteHostFile(dir + "/update.json", UpdateJson(updates.VersionCheckUrl()));
    testing_support::WriteHostFile(dir + "/skin/skin.zip", "skin archive");
    InstallArchiveLibrary(dir);
    for (const wchar_t* name : RuntimeFileList) {
      const std::string file = dir + "/" + Utf8(name);
      if (!testing_support::HostExists(file)) testing_support::WriteHostFile(file, "runtime " + Utf8(name));
    }
    // The compatibility layers key exists on a real system.
    RegistryKey layers(HKEY_CURRENT_USER, KEY_ALL_ACCESS, true);
    EXPECT_TRUE(layers.Open(kAppCompatLayersKey, true));
    return true;
  }
  void TearDown() override {
    updates.Stop();
    statistics.Stop();
    ResetProcessObjects();
  }

  static void Pack(const std::string& sourceDir, const std::string& archive) {
    std::string command = "cd '" + sourceDir + "' && 7z a -t7z '" + archive + "' . >/dev/null";
    ASSERT_EQ(0, std::system(command.c_str())) << command;
  }

  // The kernel started in a fresh process state, as the main window starts it.
  IInstallKernel* StartKernel() {
    ResetProcessObjects();
    IInstallKernel* kernel = KorvaInstallKernel::Instance();
    kernel->SetThreadUIControl(KorvaThreadUIControl::Instance());
    EXPECT_TRUE(kernel->Init()) << Log();
    return kernel;
  }

  // One run as the progress window makes it, in a fresh process state.
  int RunInstall() { return RunInstall(StartKernel()); }

  // The run of a kernel that was started (and checked, as the main window
  // does) before.
  int RunInstall(IInstallKernel* kernel) {
    InstallResult result;
    BeginInstallResult(result);
    int code = kernel->Install();
    FinishInstallResult(result, code);
    return code;
  }

  std::string Host(const std::string& relative) const { return machine->Host(relative); }
  std::string Log() const { return machine->Log(); }
  std::string InstallDir(const std::string& relative = "") const {
    return Host("Program Files/korva/" + relative);
  }
  std::wstring DataDir() const { return KorvaInstallKernel::Instance()->GetDataDir(); }
  std::string DataDirHost(const std::string& relative = "") const {
    return HostOf(DataDir()) + "/" + relative;
  }
  std::string DesktopLink() const { return HostOf(GetShellFolder(CSIDL_COMMON_DESKTOPDIRECTORY) + L"\\Korva.lnk"); }
  std::string MenuLink() const { return HostOf(GetShellFolder(CSIDL_COMMON_PROGRAMS) + L"\\Korva\\Korva.lnk"); }

  std::string LastStatisticsBody() const {
    std::vector<testing_support::StatisticsPost> posts = statistics.StatisticsPosts();
    return posts.empty() ? std::string() : posts.back().body;
  }

  std::unique_ptr<LoggedMachine> machine;
  testing_support::TestUpdateService updates;
  testing_support::TestUpdateService statistics;
  std::string dir;
};

}  // namespace installer_test
