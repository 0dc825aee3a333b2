// Install runs at the depths around the path limits: a folder past 248
// characters and a file of 260 or more, reached by the copy unpacked in
// Common Files, by the installed copy, or by the runtime files of a deep
// install folder. Each run ends whole: the new version (0), the unpack
// failure (2) with nothing of the product left, or an install folder the
// check refuses (4) with nothing made, fetched or removed; a reinstall takes
// the older copy's deepest files first, and the next run at a depth that
// fits goes in.
#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "install_run_fixture.h"
#include "installer/install_kernel.h"
#include "support/host_tree.h"

namespace {

namespace fs = std::filesystem;
using installer_test::HostOf;
using installer_test::kPackageFile;
using installer_test::Utf8;
using testing_support::DeepFolder;
using testing_support::HostExists;
using testing_support::HostTree;
using testing_support::WriteHostFile;

// A location with the length the user may well pick, on another drive.
const char kLongLocation[] = "D:/Network Tools/Acceleration Software/Online Games Kit/";
// The longest path that opens as a file, and as a folder that was made
// without the \\?\ form.
const size_t kLongestFile = MAX_PATH - 1;
const size_t kLongestFolder = MAX_PATH - 12;

// Which copy of the package's tree a depth is measured in.
enum class Copy { kUnpacked, kInstalled };

// How a check and run end: the whole new version, the unpack failure, or
// the install folder refused by the check.
enum class Outcome { kWhole, kUnpackFails, kRefused };

// The package's deepest entry: an empty folder, or a file (in a folder that
// fits), whose path in that copy has this length.
struct Depth {
  Copy copy;
  bool folder;
  size_t length;
};

std::string Describe(const Depth& depth) {
  return std::string(depth.copy == Copy::kUnpacked ? "unpacked " : "installed ") +
         (depth.folder ? "folder " : "file ") + std::to_string(depth.length);
}

// The depths around each limit, and one far past them.
const Depth kSweep[] = {
    {Copy::kUnpacked, true, kLongestFolder},      {Copy::kUnpacked, true, kLongestFolder + 1},
    {Copy::kUnpacked, false, kLongestFile},       {Copy::kUnpacked, false, kLongestFile + 1},
    {Copy::kInstalled, true, kLongestFolder},     {Copy::kInstalled, true, kLongestFolder + 1},
    {Copy::kInstalled, false, kLongestFile},      {Copy::kInstalled, false, kLongestFile + 1},
    {Copy::kInstalled, false, kLongestFile + 160},
};

// What `actual` lacks (-), has besides (+) or holds otherwise (~) than
// `expected`, one entry a line; empty when they agree.
std::string TreeDifference(const std::map<std::string, std::string>& expected,
                           const std::map<std::string, std::string>& actual) {
  std::string difference;
  for (const auto& entry : expected) {
    const auto found = actual.find(entry.first);
    if (found == actual.end()) {
      difference += "- " + entry.first + "\n";
    } else if (found->second != entry.second) {
      difference += "~ " + entry.first + ": " + found->second + "\n";
    }
  }
  for (const auto& entry : actual) {
    if (!expected.count(entry.first)) difference += "+ " + entry.first + "\n";
  }
  return difference;
}

std::wstring Windows(std::string path) {
  std::replace(path.begin(), path.end(), '/', '\\');
  return std::wstring(path.begin(), path.end());
}

class InstallDepthTest : public installer_test::InstallRunFixture {
 protected:
  bool PrepareAt(const std::string& location) {
    if (!Prepare()) return false;
    testing_support::MakeHostDirs(machine->machine.dir() + "/d");
    SetLocation(location);
    return true;
  }

  // Where the next run installs: install.json's default path.
  void SetLocation(const std::string& location) {
    WriteHostFile(dir + "/install.json", installer_test::InstallJson(statistics.BaseUrl(), location, false));
    installPath = Windows(location + "korva/");
  }

  // Packs a small product tree, `version` in its main program, with the
  // deepest entry at `depth`, and offers it as the main package.
  void OfferPackage(const std::string& version, const Depth* depth = nullptr) {
    const std::string src = Host("package");
    fs::remove_all(src);
    WriteHostFile(src + "/korva.exe", "main program " + version);
    WriteHostFile(src + "/icon.ico", "icon " + version);
    WriteHostFile(src + "/resources/cplus-module/update.json", "{}");
    if (depth) {
      const size_t prefix = Prefix(depth->copy).size();
      if (depth->folder) {
        testing_support::MakeHostDirs(src + "/" + DeepFolder(depth->length - prefix, 'a'));
      } else {
        // The folder stays within its limit; the file's name crosses.
        const std::string folder = DeepFolder(std::min(depth->length - 20, kLongestFolder) - prefix, 'a');
        const size_t name = depth->length - prefix - folder.size() - 1;
        WriteHostFile(src + "/" + folder + "/" + std::string(name - 4, 'f') + ".dat", "deep " + version);
      }
      WriteHostFile(src + "/deep/level.txt", "level " + version);
    }
    fs::remove(Host("packages/") + kPackageFile);
    Pack(src, Host("packages/") + kPackageFile);
  }

  // Where the copy's paths begin.
  std::wstring Prefix(Copy copy) const {
    if (copy == Copy::kInstalled) return installPath;
    // Beside the package, named after it without its extension.
    return KorvaInstallKernel::Instance()->GetDataDir() + L"korva_main\\";
  }

  // How the next run ends: the runtime files must fit below the install
  // folder, and the offered package beside the package and there, as
  // Windows makes folders of up to 248 characters and files of up to 259
  // without the \\?\ form.
  Outcome Expected() const {
    std::vector<std::pair<std::wstring, bool>> runtime;  // path, is a folder
    runtime.emplace_back(installPath + L"update\\skin\\skin.zip", false);
    for (const wchar_t* name : RuntimeFileList) runtime.emplace_back(installPath + L"update\\" + name, false);
    std::vector<std::pair<std::wstring, bool>> package;
    for (const auto& entry : HostTree(Host("package"))) {
      const bool folder = entry.first.back() == '/';
      const std::wstring relative = Windows(folder ? entry.first.substr(0, entry.first.size() - 1) : entry.first);
      for (Copy copy : {Copy::kUnpacked, Copy::kInstalled}) package.emplace_back(Prefix(copy) + relative, folder);
    }
    const auto fit = [](const std::vector<std::pair<std::wstring, bool>>& paths) {
      for (const auto& path : paths) {
        if (path.first.size() > (path.second ? kLongestFolder : kLongestFile)) return false;
      }
      return true;
    };
    if (!fit(runtime)) return Outcome::kRefused;
    return fit(package) ? Outcome::kWhole : Outcome::kUnpackFails;
  }

  // The offered package with the runtime files, as the install folder
  // holds it after a whole installation.
  std::map<std::string, std::string> WholeInstallation() const {
    std::map<std::string, std::string> tree = HostTree(Host("package"));
    tree["update/"] = "";
    tree["update/skin/"] = "";
    tree["update/skin/skin.zip"] = "skin archive";
    for (const wchar_t* name : RuntimeFileList) {
      tree["update/" + Utf8(name)] = testing_support::ShownContent(testing_support::ReadHostFile(dir + "/" + Utf8(name)));
    }
    return tree;
  }

  std::string InstallHost() const { return HostOf(installPath); }

  std::wstring InstallLocation() const {
    RegistryKey key(HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS, true);
    if (!key.OpenForRead(std::wstring(kUninstallRegKey) + kProductGuid)) return L"<no entry>";
    return key.QueryString(L"InstallLocation");
  }

  // The drives' files and folders, less the test's log.
  std::map<std::string, std::string> Drives() const {
    std::map<std::string, std::string> drives;
    for (const char* drive : {"c", "d"}) {
      for (const auto& entry : HostTree(machine->machine.dir() + "/" + drive)) {
        drives[std::string(drive) + "/" + entry.first] = entry.second;
      }
    }
    drives.erase("c/test.log");
    return drives;
  }

  std::string LogTail() const {
    const std::string log = Log();
    return log.substr(log.size() > 3000 ? log.size() - 3000 : 0);
  }

  // The check and the run as the installer makes them, and what they left:
  // the whole new version, or nothing of the product (the location's parents
  // made by the check or the run included). A refused folder: the check
  // leaves the drives as they were, an older copy and its entry too, and
  // asks the service nothing; a run that went past the check would still
  // end at the unpacking.
  void ExpectRun(Outcome outcome, const std::string& before) {
    SCOPED_TRACE(before);
    // The first folder of the location: one the run had to make goes again.
    const std::string top = HostOf(installPath.substr(0, installPath.find(L'\\', 3)));
    const bool topWasThere = HostExists(top);
    IInstallKernel* kernel = StartKernel();
    const std::map<std::string, std::string> drives = Drives();
    const std::wstring location = InstallLocation();
    const size_t requests = updates.Requests().size();
    if (outcome == Outcome::kRefused) {
      ASSERT_EQ(kEnvBadPath, kernel->CheckEnvironment()) << LogTail();
      EXPECT_EQ("", TreeDifference(drives, Drives()));
      EXPECT_EQ(location, InstallLocation());
      EXPECT_EQ(requests, updates.Requests().size());
      kernel = StartKernel();
    } else {
      ASSERT_EQ(kEnvOk, kernel->CheckEnvironment()) << LogTail();
    }
    const bool whole = outcome == Outcome::kWhole;
    ASSERT_EQ(whole ? kInstallOk : kInstallUnzipFailed, RunInstall(kernel)) << LogTail();
    if (whole) {
      EXPECT_EQ("", TreeDifference(WholeInstallation(), HostTree(InstallHost())));
      EXPECT_EQ(installPath, InstallLocation());
      EXPECT_TRUE(HostExists(DesktopLink()));
    } else {
      EXPECT_FALSE(HostExists(InstallHost()));
      EXPECT_EQ(L"<no entry>", InstallLocation());
      EXPECT_FALSE(HostExists(DesktopLink()));
      EXPECT_FALSE(HostExists(MenuLink()));
      EXPECT_EQ(topWasThere, HostExists(top));
    }
    // The data folder keeps the record of an installation, and nothing of
    // the package or its unpacked copy.
    std::vector<std::string> data;
    for (const auto& entry : HostTree(DataDirHost())) data.push_back(entry.first);
    EXPECT_EQ(whole ? std::vector<std::string>{"KorvaInstall.dat"} : std::vector<std::string>{}, data);
  }

  // An older copy holds folders Windows lets exist only through \\?\: one
  // of 259 characters, with a file inside and on the way down.
  void AddDeepOldFiles() {
    const std::string folder = DeepFolder(kLongestFile - installPath.size(), 'o');
    WriteHostFile(InstallHost() + "/" + folder + "/old.dat", "old");
    WriteHostFile(InstallHost() + "/" + folder.substr(0, kLongestFolder - 20 - installPath.size()) + "-old.txt",
                  "old");
  }

  // Back to a machine that never had the product.
  void ForgetInstallation() {
    RegistryKey key(HKEY_LOCAL_MACHINE, KEY_ALL_ACCESS, true);
    key.DeleteTree(std::wstring(kUninstallRegKey) + kProductGuid);
    fs::remove_all(InstallHost());
    fs::remove(DataDirHost("KorvaInstall.dat"));
    fs::remove(DesktopLink());
    fs::remove(MenuLink());
  }

  // The package at a depth (none: the plain package) offered for
  // `location`: a fresh install, the next one at a depth that fits (at
  // `next`), a reinstall over that older copy with deep folders added, and
  // the next one again.
  void RunCase(const std::string& location, const Depth* depth, const std::string& next) {
    SCOPED_TRACE(location + (depth ? ", " + Describe(*depth) : std::string()));
    SetLocation(location);
    OfferPackage("2", depth);
    const Outcome outcome = Expected();
    ExpectRun(outcome, "fresh install");

    SetLocation(next);
    OfferPackage("1");
    ExpectRun(Outcome::kWhole, "next install");
    AddDeepOldFiles();

    SetLocation(location);
    OfferPackage("2", depth);
    ExpectRun(outcome, "reinstall over a copy with deep folders");

    SetLocation(next);
    OfferPackage("1");
    ExpectRun(Outcome::kWhole, "next install after the reinstall");
    ForgetInstallation();
  }

  void Sweep(const std::string& location) {
    for (const Depth& depth : kSweep) {
      RunCase(location, &depth, location);
      if (HasFatalFailure()) return;
    }
  }

  std::wstring installPath;
};

TEST_F(InstallDepthTest, AtTheDefaultLocation) {
  if (!PrepareAt("C:/Program Files/")) return;
  Sweep("C:/Program Files/");
}

TEST_F(InstallDepthTest, AtALongLocationOnAnotherDrive) {
  ASSERT_EQ(55u, std::string(kLongLocation).size() - 1);
  if (!PrepareAt(kLongLocation)) return;
  Sweep(kLongLocation);
}

// An install folder so deep that the package fits but the longest runtime
// file reaches the limit, and the folder goes in, or crosses it, and the
// check refuses the folder; so does it one past the folder limit. The runs
// that fit go to the default location.
TEST_F(InstallDepthTest, RuntimeFilesOfADeepInstallFolder) {
  if (!PrepareAt("C:/Program Files/")) return;
  size_t longest = 0;
  for (const wchar_t* name : RuntimeFileList) longest = std::max(longest, wcslen(name));
  // The install folder's path, without its backslash, at which
  // "\update\" and the longest name reach the limit.
  const size_t deepest = kLongestFile - 8 - longest;
  for (size_t length : {deepest, deepest + 1, kLongestFolder + 4}) {
    // "C:/", the folder, "/" and "korva".
    const std::string location = "C:/" + DeepFolder(length - 9, 'r') + "/";
    ASSERT_EQ(length, location.size() + 5);
    RunCase(location, nullptr, "C:/Program Files/");
    if (HasFatalFailure()) return;
  }
}

}  // namespace
