// The kernel's start: configuration, install record, installed location and
// the environment check, each in the kernel's own program directory.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <json/json.h>
#include <shellapi.h>

#include "installer/install_kernel.h"
#include "installer_test_util.h"
#include "server/update_service.h"
#include "shared/file_system.h"
#include "shared/product_constants.h"
#include "shared/registry_key.h"
#include "support/host_tree.h"

namespace {

using installer_test::CountOf;
using installer_test::InstallJson;
using installer_test::OwnDirectory;
using installer_test::UpdateJson;
using testing_support::HostExists;
using testing_support::WriteHostFile;

// File name under which the service offers the main package; Prepare writes it into the machine's
// packages folder before the service is started on that folder.
const char kPackageFile[] = "korva_main.7z";
// Package size in bytes; the free-space checks compare each drive against it, so
// Drives(kPackageSize + 1, ...) is the smallest amount that passes.
const long long kPackageSize = 5000;

// Each test first calls Prepare and returns at once if it reports false, so no assertion runs in
// that case.
class KernelSetupTest : public ::testing::Test {
 protected:
  // Everything is prepared inside the copy of the program.
  bool Prepare(const std::string& installJson = "", bool withService = true) {
    if (!installer_test::RunInOwnDirectory()) return false;
    // The machine is replaced before ResetProcessObjects, so the kernel singleton that Kernel()
    // fetches starts from this test's machine.
    machine.reset(new installer_test::LoggedMachine());
    installer_test::ResetProcessObjects();
    dir = OwnDirectory();
    WriteHostFile(machine->Host("packages/") + kPackageFile, std::string(kPackageSize, 'p'));
    // Tests that never reach the network pass withService = false; the configuration files are
    // still written with the service's URLs.
    if (withService) {
      EXPECT_TRUE(installer_test::ServeMainPackage(service, machine->Host("packages"), kPackageFile));
    }
    // An empty installJson selects the default configuration pointing at the service; any other
    // text is written as it stands, even if malformed.
    WriteHostFile(dir + "/install.json", installJson.empty() ? InstallJson(service.BaseUrl()) : installJson);
    WriteHostFile(dir + "/update.json", UpdateJson(service.VersionCheckUrl()));
    // Init backs this archive up as skin/skin_back.zip beside it.
    WriteHostFile(dir + "/skin/skin.zip", "skin archive");
    return true;
  }
  // Stopping the service and resetting the process objects keeps one test's kernel state out of
  // the next.
  void TearDown() override {
    service.Stop();
    installer_test::ResetProcessObjects();
  }

  KorvaInstallKernel& Kernel() { return *static_cast<KorvaInstallKernel*>(KorvaInstallKernel::Instance()); }
  std::string Log() const { return machine->Log(); }
  // Sets the free bytes that the machine reports for C and D; e.g. Drives(5001, 5000) lets the
  // system drive pass and the install drive fail.
  void Drives(long long c, long long d) {
    machine->machine.WriteConfig(R"({"drives": {"C": {"free_bytes": )" + std::to_string(c) +
                                 R"(}, "D": {"free_bytes": )" + std::to_string(d) + "}}}");
  }

  std::unique_ptr<installer_test::LoggedMachine> machine;
  testing_support::TestUpdateService service;
  std::string dir;
};

TEST_F(KernelSetupTest, InitLoadsConfigurationAndNormalisesDefaultPath) {
  if (!Prepare()) return;
  ASSERT_TRUE(Kernel().Init()) << Log();
  EXPECT_EQ(L"C:\\Program Files\\korva\\", Kernel().GetInstallPath());
  InstallConfig config = Kernel().GetConfig();
  EXPECT_EQ(L"C:\\Program Files\\korva\\", config.defaultpath);
  EXPECT_EQ(L"2.3.1", config.version);
  EXPECT_EQ(L"korva.exe", config.mainapp);
  EXPECT_EQ(2u, config.shortcuts.size());
  ASSERT_EQ(2u, config.executes.size());
  EXPECT_EQ(2, config.executes.back().stage);
  // The skin archive is backed up beside itself.
  EXPECT_TRUE(HostExists(dir + "/skin/skin_back.zip"));

  // SetInstallPath keeps the given path as it is; Init's normalising is not applied here.
  Kernel().SetInstallPath(L"D:\\Games\\");
  EXPECT_EQ(L"D:\\Games\\", Kernel().GetInstallPath());
}

// A default path with no trailing separator gets "korva\" appended directly, so "D:\Games" becomes
// "D:\Gameskorva\", not "D:\Games\korva\".
TEST_F(KernelSetupTest, DefaultPathWithoutSeparatorGetsProductWordAppended) {
  if (!Prepare(R"({"defaultpath": "D:\\Games", "version": "1", "mainapp": "", "officialurl": "",
                   "url": "", "shortcut": []})")) {
    return;
  }
  ASSERT_TRUE(Kernel().Init()) << Log();
  EXPECT_EQ(L"D:\\Gameskorva\\", Kernel().GetInstallPath());
  EXPECT_TRUE(Kernel().GetConfig().executes.empty());
}

TEST_F(KernelSetupTest, InitFailsOnMissingOrMistypedConfiguration) {
  // "version" is a number, so the string read fails and is logged once; "C:/" ends in a separator,
  // so it becomes "C:\" plus "korva\".
  if (!Prepare(R"({"defaultpath": "C:/", "version": 2, "mainapp": "k.exe"})")) return;
  EXPECT_FALSE(Kernel().Init());
  EXPECT_EQ(1, CountOf(Log(), "GetConfigByName by string type json parse error."));
  // The fields read before the failure keep their values.
  EXPECT_EQ(L"C:\\korva\\", Kernel().GetInstallPath());

  // The process objects are reset before each further Init so the singleton reads the files again
  // instead of keeping the earlier result.
  installer_test::ResetProcessObjects();
  std::remove((dir + "/install.json").c_str());
  EXPECT_FALSE(Kernel().Init());

  installer_test::ResetProcessObjects();
  WriteHostFile(dir + "/install.json", InstallJson(service.BaseUrl()));
  // A missing update.json fails Init just as a missing install.json does.
  std::remove((dir + "/update.json").c_str());
  EXPECT_FALSE(Kernel().Init());
}

TEST_F(KernelSetupTest, InstalledLocationFollowsTheUninstallEntry) {
  if (!Prepare("", false)) return;
  std::wstring location = L"untouched";
  // With no uninstall key the call reports false and leaves the out-parameter unchanged.
  EXPECT_FALSE(Kernel().GetInstalledLocation(kProductGuid, location));
  EXPECT_EQ(L"untouched", location);

  RegistryKey key(HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS, true);
  ASSERT_TRUE(key.Open(std::wstring(kUninstallRegKey) + kProductGuid, true));
  // A key without an InstallLocation value still counts as installed, with an empty location.
  EXPECT_TRUE(Kernel().GetInstalledLocation(kProductGuid, location));
  EXPECT_EQ(L"", location);
  key.SetString(L"InstallLocation", L"E:\\korva\\");
  key.Close();
  EXPECT_TRUE(Kernel().GetInstalledLocation(kProductGuid, location));
  EXPECT_EQ(L"E:\\korva\\", location);
}

TEST_F(KernelSetupTest, EnvironmentPassesAndCreatesTheInstallDirectory) {
  if (!Prepare()) return;
  Drives(kPackageSize + 1, kPackageSize + 1);
  // Creating the "d" folder makes drive D exist on the test machine; CheckEnvironment then creates
  // the install directory beneath it.
  testing_support::MakeHostDirs(machine->machine.dir() + "/d");
  ASSERT_TRUE(Kernel().Init());
  Kernel().SetInstallPath(L"D:\\Apps\\korva\\");
  EXPECT_EQ(kEnvOk, Kernel().CheckEnvironment()) << Log();
  EXPECT_TRUE(HostExists(machine->machine.dir() + "/d/Apps/korva"));
  // After the check the kernel knows the package size that the service announced.
  EXPECT_EQ(kPackageSize, Kernel().GetMainPackageSize());
  // Every failure message of the check contains "not", so its absence shows that no step failed.
  EXPECT_EQ(std::string::npos, Log().find("not"));
}

TEST_F(KernelSetupTest, BadInstallPath) {
  if (!Prepare()) return;
  ASSERT_TRUE(Kernel().Init());
  Kernel().SetInstallPath(L"Q:\\nowhere\\");
  EXPECT_EQ(kEnvBadPath, Kernel().CheckEnvironment());
  // No network line follows, so a bad path stops the check before the version check.
  EXPECT_EQ(1, CountOf(Log(), "install path is not valid : Q:\\nowhere\\ \r\n"));
  EXPECT_EQ(1, CountOf(Log(), "install path is invalid .\r\n"));
  EXPECT_EQ(0, CountOf(Log(), "network"));
}

// A folder the product cannot go into is refused before anything is made
// or asked of the service, offline as online: one past the folder limit, and
// one within it that is too deep for the updater's files, also when it holds
// an older copy already. A character less goes in.
TEST_F(KernelSetupTest, InstallPathTooDeepForTheProductIsRefusedWithNothingMade) {
  if (!Prepare()) return;
  ASSERT_TRUE(Kernel().Init());
  // The longest runtime file, api-ms-win-core-processthreads-l1-1-1.dll,
  // goes to <folder>\update\ and must stay below MAX_PATH.
  const size_t deepest = MAX_PATH - 1 - 8 - 41;
  // A folder of C: whose path, without its backslash, has `length` characters.
  const auto folder = [](size_t length) { return testing_support::DeepFolder(length - 3, 'a'); };
  const auto windows = [](std::string path) {
    std::replace(path.begin(), path.end(), '/', '\\');
    // A character-by-character widening, enough for the ASCII folder names used here.
    return std::wstring(path.begin(), path.end()) + L"\\";
  };
  const auto drive = [&] {
    std::map<std::string, std::string> tree = testing_support::HostTree(machine->machine.c());
    // The log file changes with every check, so it is left out of the snapshots compared below.
    tree.erase("test.log");
    return tree;
  };

  const std::map<std::string, std::string> before = drive();
  Kernel().SetInstallPath(L"C:\\" + windows(folder(kMaxFolderPath + 4)));
  machine->machine.WriteConfig(R"({"network": "offline"})");
  EXPECT_EQ(kEnvBadPath, Kernel().CheckEnvironment());
  Drives(kPackageSize + 1, kPackageSize + 1);
  // The path is refused both offline and with enough space on both drives, so the depth test comes
  // before the network and space checks; the log counts are 2 for the two calls.
  EXPECT_EQ(kEnvBadPath, Kernel().CheckEnvironment());
  EXPECT_EQ(before, drive());
  EXPECT_EQ(2, CountOf(Log(), "install path is not valid : C:\\deep\\"));
  EXPECT_EQ(2, CountOf(Log(), "install path is invalid .\r\n"));

  // One character too deep, with an older copy already there: the refusal must leave that copy and
  // the rest of the drive as they were.
  WriteHostFile(machine->Host(folder(deepest + 1) + "/korva.exe"), "older copy");
  const std::map<std::string, std::string> older = drive();
  Kernel().SetInstallPath(L"C:\\" + windows(folder(deepest + 1)));
  EXPECT_EQ(kEnvBadPath, Kernel().CheckEnvironment());
  EXPECT_EQ(older, drive());
  EXPECT_EQ(0, CountOf(Log(), "network"));
  // No request at all reached the service during the refused checks.
  EXPECT_TRUE(service.Requests().empty());

  Kernel().SetInstallPath(L"C:\\" + windows(folder(deepest)));
  // Exactly `deepest` characters passes, and the folder is then created.
  EXPECT_EQ(kEnvOk, Kernel().CheckEnvironment()) << Log();
  EXPECT_TRUE(HostExists(machine->Host(folder(deepest))));
}

TEST_F(KernelSetupTest, OfflineMachineMakesNoVersionCheck) {
  if (!Prepare()) return;
  ASSERT_TRUE(Kernel().Init());
  machine->machine.WriteConfig(R"({"network": "offline"})");
  // Offline gives kEnvNoNetwork, and no version-check request is sent.
  EXPECT_EQ(kEnvNoNetwork, Kernel().CheckEnvironment());
  EXPECT_EQ(1, CountOf(Log(), "network is not ok .\r\n"));
  EXPECT_TRUE(service.RequestsTo(testing_support::kVersionCheckPath).empty());
}

TEST_F(KernelSetupTest, FreeSpaceMustExceedThePackageOnBothDrives) {
  if (!Prepare()) return;
  ASSERT_TRUE(Kernel().Init());
  Kernel().SetInstallPath(L"D:\\korva\\");
  testing_support::MakeHostDirs(machine->machine.dir() + "/d/korva");

  // Free space equal to the package is refused on the system drive; only a larger amount passes.
  Drives(kPackageSize, kPackageSize + 1);
  EXPECT_EQ(kEnvNoDiskSpace, Kernel().CheckEnvironment());
  EXPECT_EQ(1, CountOf(Log(), "system disk does not have enough space : 5000 \r\n"));
  EXPECT_EQ(1, CountOf(Log(), "disk space is not enough .\r\n"));

  Drives(kPackageSize + 1, kPackageSize);
  EXPECT_EQ(kEnvNoDiskSpace, Kernel().CheckEnvironment());
  // This message has no space before the line break, unlike the system-disk message.
  EXPECT_EQ(1, CountOf(Log(), "install disk does not have enough space : 5000\r\n"));

  // Counts above 32 bits are written in full.
  Drives(6000000000LL, 6000000001LL);
  // Six billion bytes, beyond 32 bits, is compared and logged in full.
  EXPECT_EQ(kEnvOk, Kernel().CheckEnvironment());
  Drives(1, 6000000001LL);
  EXPECT_EQ(kEnvNoDiskSpace, Kernel().CheckEnvironment());
  EXPECT_EQ(1, CountOf(Log(), "system disk does not have enough space : 1 \r\n"));
  // Four checks, four version-check requests: the check asks the service for the package size
  // before comparing drive space, also when the space then fails.
  EXPECT_EQ(4, static_cast<int>(service.RequestsTo(testing_support::kVersionCheckPath).size()));
}

// Pids of the stub runs recorded in the machine directory.
std::vector<int> StubPids(const std::string& machineDir) {
  std::vector<int> pids;
  std::istringstream lines(testing_support::ReadHostFile(machineDir + "/stub-runs.jsonl"));
  std::string line;
  while (std::getline(lines, line)) {
    Json::Value run;
    // Lines that are not valid JSON are skipped, not counted.
    if (Json::Reader().parse(line, run)) pids.push_back(run["pid"].asInt());
  }
  return pids;
}

TEST_F(KernelSetupTest, RunningMainProgramIsReported) {
  if (!Prepare()) return;
  ASSERT_TRUE(Kernel().Init());
  Drives(kPackageSize + 1, kPackageSize + 1);
  const std::string installDir = machine->Host("Program Files/korva");
  testing_support::MakeHostDirs(installDir);
  // Without korva.exe in the install directory the check passes.
  EXPECT_EQ(kEnvOk, Kernel().CheckEnvironment());  // no korva.exe at all

  std::filesystem::copy_file(std::string(KORVA_BUILD_DIR) + "/tests/korva_stub", installDir + "/korva.exe");
  EXPECT_EQ(kEnvOk, Kernel().CheckEnvironment());  // there, but not running
  WriteHostFile(installDir + "/korva.exe.stay", "");
  ShellExecuteW(NULL, L"open", L"C:\\Program Files\\korva\\korva.exe", L"", NULL, SW_SHOW);
  // Polls up to 500 times 10 ms, about five seconds, until the stub has recorded its start.
  for (int i = 0; i < 500 && StubPids(machine->machine.dir()).empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(1u, StubPids(machine->machine.dir()).size());

  // Only a running main program turns the result into kEnvProgramRunning.
  EXPECT_EQ(kEnvProgramRunning, Kernel().CheckEnvironment());
  EXPECT_EQ(1, CountOf(Log(), "main program is running\r\n"));
  EXPECT_EQ(1, CountOf(Log(), "main program is in running now .\r\n"));
  // The stub is killed so it does not outlive the test.
  for (int pid : StubPids(machine->machine.dir())) kill(pid, SIGKILL);
}

TEST_F(KernelSetupTest, FailedVersionCheckCountsAsEmptyPackage) {
  if (!Prepare()) return;
  ASSERT_TRUE(Kernel().Init());
  service.Stop();
  Drives(1, 1);
  // A failed version check leaves the package size at zero, so one free byte on each drive is more
  // than enough and the check passes.
  EXPECT_EQ(kEnvOk, Kernel().CheckEnvironment());
  EXPECT_EQ(1, CountOf(Log(), "failed to get main package info, errorCode: -1 .\r\n"));
}

}  // namespace
