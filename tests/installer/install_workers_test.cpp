// The three workers on real files, real threads and the real test service.
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include "installer/install_workers.h"
#include "installer_test_util.h"
#include "server/update_service.h"
#include "support/host_tree.h"
#include "support/small_volume.h"

namespace {

using installer_test::CountOf;
using testing_support::HostExists;
using testing_support::HostTree;
using testing_support::ReadHostFile;
using testing_support::WriteHostFile;

namespace fs = std::filesystem;

// Adds nothing to WorkerFixture: these tests reuse its reset of the process-wide objects around
// each test, its logged machine and its Host() mapping from a relative name to a host path under
// drive C:.
class InstallWorkersTest : public installer_test::WorkerFixture {};

// Removing these bits through std::filesystem makes a host file or folder read-only, and the 7z
// packing then carries that state into the archive.
const fs::perms kWriteBits = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;

TEST_F(InstallWorkersTest, DeleteKeepsOnlyTheLockedFileAndItsParents) {
  WriteHostFile(Host("old/top.txt"), "1");
  WriteHostFile(Host("old/sub/plain.txt"), "2");
  WriteHostFile(Host("old/sub/locked.txt"), "3");
  WriteHostFile(Host("old/other/deep/more.txt"), "4");
  testing_support::MakeHostDirs(Host("old/empty"));

  // Share mode 0 keeps every other opener out of locked.txt, so the worker cannot delete it while
  // this handle is open; the handle is closed only after RunWorker returns, so the lock covers the
  // whole run.
  HANDLE locked = CreateFileW(L"C:\\old\\sub\\locked.txt", GENERIC_READ, 0, NULL, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, NULL);
  ASSERT_NE(INVALID_HANDLE_VALUE, locked);
  int status = RunWorker(boost::make_shared<KorvaInstallDeleteDirsWorker>(L"C:\\old\\"));
  CloseHandle(locked);

  // The locked file does not fail the worker: it still reports kWorkerOk, removes every other file
  // and folder, and keeps only locked.txt with its parents sub and old.
  EXPECT_EQ(kWorkerOk, status);
  EXPECT_TRUE(HostExists(Host("old/sub/locked.txt")));
  EXPECT_FALSE(HostExists(Host("old/top.txt")));
  EXPECT_FALSE(HostExists(Host("old/sub/plain.txt")));
  EXPECT_FALSE(HostExists(Host("old/other")));
  EXPECT_FALSE(HostExists(Host("old/empty")));
}

// An older copy may hold folders that Windows lets exist only when made
// through \\?\: one of 259 characters and the files in it go too.
TEST_F(InstallWorkersTest, DeleteTakesFoldersAndFilesPastThePathLimits) {
  std::wstring folder = L"\\\\?\\C:\\old";
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), NULL));
  // Each pass adds one level of at most 40 letters until the path, less its four prefix
  // characters, reaches MAX_PATH - 1. Trace: "C:\old" is 6, then 47, 88, 129, 170, 211, 252; the
  // last level takes min(40, 259 - 252 - 1) = 6 letters, giving 259 with letters a to g. Each
  // data.bin lies past MAX_PATH, for example 259 + 9 = 268.
  for (WCHAR letter = L'a'; folder.size() - 4 < MAX_PATH - 1; ++letter) {
    folder += L"\\" + std::wstring(std::min<size_t>(40, MAX_PATH - 1 - (folder.size() - 4) - 1), letter);
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), NULL));
    HANDLE file = CreateFileW((folder + L"\\data.bin").c_str(), GENERIC_WRITE, 0, NULL, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, NULL);
    ASSERT_NE(INVALID_HANDLE_VALUE, file);
    CloseHandle(file);
  }
  ASSERT_EQ(MAX_PATH - 1, folder.size() - 4);

  // The worker is given the plain path and must still reach the prefixed folders and files below
  // it.
  EXPECT_EQ(kWorkerOk, RunWorker(boost::make_shared<KorvaInstallDeleteDirsWorker>(L"C:\\old\\")));
  EXPECT_FALSE(HostExists(Host("old")));
}

// A missing root is not counted as already deleted: it returns kWorkerPathMissing rather than
// kWorkerOk.
TEST_F(InstallWorkersTest, DeleteOfMissingDirectoryReportsPathMissing) {
  EXPECT_EQ(kWorkerPathMissing, RunWorker(boost::make_shared<KorvaInstallDeleteDirsWorker>(L"C:\\none\\")));
}

// Packs the files of a host directory with the 7z tool.
void Pack7z(const std::string& sourceDir, const std::string& archive) {
  // Running from inside sourceDir and adding "." makes the archive entries relative, so they
  // unpack as keep.txt, bin/..., not under the source folder's name; the tool's output is
  // discarded.
  std::string command = "cd '" + sourceDir + "' && 7z a -t7z '" + archive + "' . >/dev/null";
  ASSERT_EQ(0, std::system(command.c_str())) << command;
}

TEST_F(InstallWorkersTest, UnzipOverExistingTreeKeepsExistingFiles) {
  // 7z.dll is looked for beside the program.
  if (!installer_test::RunInOwnDirectory()) return;
  installer_test::InstallArchiveLibrary(installer_test::OwnDirectory());
  WriteHostFile(Host("src/keep.txt"), "new keep");
  WriteHostFile(Host("src/bin/tool.exe"), "new tool");
  WriteHostFile(Host("src/bin/lib/deep.dll"), "new deep");
  testing_support::MakeHostDirs(Host("data"));
  Pack7z(Host("src"), Host("data/pkg.7z"));
  WriteHostFile(Host("Program Files/korva/keep.txt"), "old keep");

  // The worker unpacks into data/pkg beside the package and then moves each file into the target
  // folder, where a file that already exists is not replaced.
  int status = RunWorker(
      boost::make_shared<KorvaPackageUnzipWorker>("C:\\data\\pkg.7z", "C:\\Program Files\\korva"));

  ASSERT_EQ(kWorkerOk, status) << machine.Log();
  EXPECT_EQ("old keep", ReadHostFile(Host("Program Files/korva/keep.txt")));
  EXPECT_EQ("new tool", ReadHostFile(Host("Program Files/korva/bin/tool.exe")));
  EXPECT_EQ("new deep", ReadHostFile(Host("Program Files/korva/bin/lib/deep.dll")));
  // Unpacked beside the package; the copy that could not move stays there.
  EXPECT_EQ("new keep", ReadHostFile(Host("data/pkg/keep.txt")));
  EXPECT_FALSE(HostExists(Host("data/pkg/bin/tool.exe")));
  EXPECT_TRUE(HostExists(Host("data/pkg.7z")));

  IInstallProgress* progress = GetInstallProgress();
  // The unzip worker leaves progress at 95 percent, not 100, together with its own status text.
  EXPECT_EQ(95, progress->GetPercent());
  EXPECT_EQ(std::wstring(L"正在解压，请稍等……"), progress->GetStatusText());
}

TEST_F(InstallWorkersTest, UnzipFailuresAndTheirStatuses) {
  if (!installer_test::RunInOwnDirectory()) return;
  installer_test::InstallArchiveLibrary(installer_test::OwnDirectory());
  testing_support::MakeHostDirs(Host("target"));
  // The package's existence is checked first: the target here exists, so only the missing package
  // can give kWorkerPathMissing, and its path is logged once.
  EXPECT_EQ(kWorkerPathMissing,
            RunWorker(boost::make_shared<KorvaPackageUnzipWorker>("C:\\data\\none.7z", "C:\\target\\")));
  EXPECT_EQ(1, CountOf(machine.Log(), "download package is not exists: C:\\data\\none.7z ."));

  // The std::string constructor with a length takes exactly the first 32 bytes of the literal, so
  // the file exists but is not a valid archive.
  WriteHostFile(Host("data/bad.7z"), std::string("7z\xBC\xAF\x27\x1C garbage that is no archive", 32));
  // With a package that exists, the missing target directory is what is reported, before any
  // extraction is tried.
  EXPECT_EQ(kWorkerPathMissing,
            RunWorker(boost::make_shared<KorvaPackageUnzipWorker>("C:\\data\\bad.7z", "C:\\absent\\")));
  EXPECT_EQ(1, CountOf(machine.Log(), "extract directory is not exists: C:\\absent\\ ."));

  // Only with both paths present does the bad content reach the archive library and give
  // kWorkerExtractFailed.
  EXPECT_EQ(kWorkerExtractFailed,
            RunWorker(boost::make_shared<KorvaPackageUnzipWorker>("C:\\data\\bad.7z", "C:\\target\\")));
  EXPECT_EQ(1, CountOf(machine.Log(), "SevenZip Extract Error"));
}

// A folder or file of the package that is not installed and cannot be
// placed fails the worker, which then takes back what it had placed: the
// files it moved in, read-only ones too, and the folders it made. What the
// install folder held before stays byte for byte, a file the package also
// has included.
TEST_F(InstallWorkersTest, AFileThatCannotBePlacedFailsTheUnzipAndLeavesTheInstallFolderAsItWas) {
  if (!installer_test::RunInOwnDirectory()) return;
  installer_test::InstallArchiveLibrary(installer_test::OwnDirectory());
  // A file where the package has its empty folder zbin: the folders are
  // made before any file moves, so nothing is placed.
  WriteHostFile(Host("src/a.txt"), "new a");
  WriteHostFile(Host("src/conf/fixed.cfg"), "read-only config");
  WriteHostFile(Host("src/conf/user.cfg"), "new config");
  WriteHostFile(Host("src/lib/deep/x.dll"), testing_support::NoiseBytes(200 * 1024));
  testing_support::MakeHostDirs(Host("src/zbin"));
  // Both the file and the folder lib reach the archive read-only, so the copies that the worker
  // places and then takes back are read-only too.
  fs::permissions(Host("src/conf/fixed.cfg"), kWriteBits, fs::perm_options::remove);
  fs::permissions(Host("src/lib"), kWriteBits, fs::perm_options::remove);
  testing_support::MakeHostDirs(Host("data"));
  Pack7z(Host("src"), Host("data/pkg.7z"));
  // The length argument keeps the embedded NUL and the high byte, so the byte-for-byte comparison
  // of the tree covers binary content.
  WriteHostFile(Host("Program Files/korva/conf/user.cfg"), std::string("the user's\0settings\xff", 20));
  WriteHostFile(Host("Program Files/korva/notes.txt"), "the user's notes");
  // A plain file named zbin stands where the package needs its empty folder zbin, so creating that
  // folder fails.
  WriteHostFile(Host("Program Files/korva/zbin"), "a file, not a folder");
  // Snapshot of the install folder, compared after the failed run to show that nothing was added,
  // replaced or removed.
  const auto before = HostTree(Host("Program Files/korva"));

  EXPECT_EQ(kWorkerExtractFailed, RunWorker(boost::make_shared<KorvaPackageUnzipWorker>(
                                      "C:\\data\\pkg.7z", "C:\\Program Files\\korva")));
  EXPECT_EQ(1, CountOf(machine.Log(), "fail to move C:\\Program Files\\korva\\zbin into the install "
                                      "directory, lastError: 183 ."));
  EXPECT_EQ(before, HostTree(Host("Program Files/korva")));

  // Onto drive D:, with room for 300 KB, every file placed is a copy, and
  // the large one fails after the others are placed; the folder was there
  // before and stays.
  testing_support::SmallVolume drive(machine.machine.dir() + "/d", 300 * 1024);
  ASSERT_TRUE(drive.mounted());
  // A file that is already installed on D: and shares its name with a package file; it must keep
  // its old content.
  WriteHostFile(machine.machine.dir() + "/d/korva/b-kept.bin", "installed");
  WriteHostFile(Host("big/a-small.txt"), "small");
  fs::permissions(Host("big/a-small.txt"), kWriteBits, fs::perm_options::remove);
  WriteHostFile(Host("big/a-sub/deeper/f.txt"), "placed, then taken back");
  WriteHostFile(Host("big/b-kept.bin"), "new");
  // 600 KB cannot fit on the 300 KB volume. The entries are named so that a-small and b-kept come
  // before c-large, and d-sub comes after it.
  WriteHostFile(Host("big/c-large.bin"), testing_support::NoiseBytes(600 * 1024));
  WriteHostFile(Host("big/d-sub/e.txt"), "never reached");
  Pack7z(Host("big"), Host("data/big.7z"));
  const auto beforeD = HostTree(machine.machine.dir() + "/d/korva");
  EXPECT_EQ(kWorkerExtractFailed,
            RunWorker(boost::make_shared<KorvaPackageUnzipWorker>("C:\\data\\big.7z", "D:\\korva")));
  EXPECT_EQ(1, CountOf(machine.Log(), "fail to move D:\\korva\\c-large.bin into the install directory, lastError: 112 ."));
  // After the rollback D:\korva matches the snapshot: the read-only a-small and the a-sub tree are
  // gone, and b-kept.bin still holds "installed".
  EXPECT_EQ(beforeD, HostTree(machine.machine.dir() + "/d/korva"));
  // The file that could not be placed stays whole in the extraction folder beside the package.
  EXPECT_EQ(600u * 1024u, ReadHostFile(Host("data/big/c-large.bin")).size());
}

// A run that ended early left read-only files and folders in the
// extraction folder, some past MAX_PATH: they neither keep the package out
// nor come in with it.
TEST_F(InstallWorkersTest, UnzipClearsWhatAnEarlierRunLeftBesideThePackage) {
  if (!installer_test::RunInOwnDirectory()) return;
  installer_test::InstallArchiveLibrary(installer_test::OwnDirectory());
  WriteHostFile(Host("src/conf/a.cfg"), "new config");
  testing_support::MakeHostDirs(Host("data"));
  Pack7z(Host("src"), Host("data/pkg.7z"));
  WriteHostFile(Host("data/pkg/conf/a.cfg"), "half of an old package");
  WriteHostFile(Host("data/pkg/stale.txt"), "stale");
  std::string deep = "data/pkg/deep";
  // Seven levels of 40 letters: "C:\data\pkg\deep" is 16 characters, plus 7 × 41 gives 303, well
  // past MAX_PATH before stale.dat is added.
  for (char letter = 'a'; letter < 'h'; ++letter) deep += "/" + std::string(40, letter);
  WriteHostFile(Host(deep + "/stale.dat"), "stale");
  // Marks the leftover files and the folder conf read-only through the Windows API, so clearing
  // them needs more than a plain delete.
  for (const wchar_t* path : {L"C:\\data\\pkg\\conf\\a.cfg", L"C:\\data\\pkg\\stale.txt", L"C:\\data\\pkg\\conf"})
    ASSERT_TRUE(SetFileAttributesW(path, FILE_ATTRIBUTE_READONLY));
  testing_support::MakeHostDirs(Host("Program Files/korva"));

  ASSERT_EQ(kWorkerOk, RunWorker(boost::make_shared<KorvaPackageUnzipWorker>("C:\\data\\pkg.7z",
                                                                            "C:\\Program Files\\korva")))
      << machine.Log();
  EXPECT_EQ("new config", ReadHostFile(Host("Program Files/korva/conf/a.cfg")));
  // Leftovers in the extraction folder must not be moved into the install folder along with the
  // package.
  EXPECT_FALSE(HostExists(Host("Program Files/korva/stale.txt")));
  EXPECT_FALSE(HostExists(Host("Program Files/korva/deep")));
}

class DownloadWorkerTest : public InstallWorkersTest {
 protected:
  // The base SetUp runs first so the process-wide objects are fresh before the service starts; an
  // ASSERT failure here stops the test before its body runs.
  void SetUp() override {
    InstallWorkersTest::SetUp();
    testing_support::MakeHostDirs(Host("files"));
    testing_support::MakeHostDirs(Host("dl"));
    service.SetRoot(Host("files"));
    ASSERT_TRUE(service.Start());
  }
  // The service is stopped before the base TearDown resets the process-wide objects.
  void TearDown() override {
    service.Stop();
    InstallWorkersTest::TearDown();
  }

  // The local update service, serving the host folder files; each test reaches it through
  // PackageUrl and reads its requests back with RequestsTo.
  testing_support::TestUpdateService service;
};

TEST_F(DownloadWorkerTest, DownloadsWithProgress) {
  std::string content(3 * 1048576, '\0');
  // i * 7 cut to a char gives a repeating pattern that is not all zero, so a truncated or
  // reordered download changes the comparison.
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7);
  WriteHostFile(Host("files/pkg.7z"), content);

  int status = RunWorker(
      boost::make_shared<KorvaPackageDownloadWorker>(service.PackageUrl("pkg.7z"), "C:\\dl\\pkg.7z"));

  EXPECT_EQ(kWorkerOk, status);
  EXPECT_TRUE(ReadHostFile(Host("dl/pkg.7z")) == content);
  IInstallProgress* progress = GetInstallProgress();
  EXPECT_TRUE(progress->IsDownloadFinished());
  // 3 × 1048576 bytes are reported as 3.0 MB, so the total is the byte count divided by 1048576.
  EXPECT_DOUBLE_EQ(3.0, progress->GetTotalMB());
  // The download worker leaves progress at 50 percent.
  EXPECT_EQ(50, progress->GetPercent());
  EXPECT_EQ(std::wstring(L"正在下载安装包，请稍等……"), progress->GetStatusText());
}

TEST_F(DownloadWorkerTest, FailedDownloadSetsFinishedAndReportsOnce) {
  testing_support::DownloadFaults faults;
  faults.status = 404;
  // "*" makes every path answer 404.
  service.SetFaults("*", faults);
  WriteHostFile(Host("files/pkg.7z"), "content");

  int status = RunWorker(
      boost::make_shared<KorvaPackageDownloadWorker>(service.PackageUrl("pkg.7z"), "C:\\dl\\pkg.7z"));

  EXPECT_EQ(kWorkerDownloadFailed, status);
  // A failed download is still marked finished, and exactly one request shows that the worker does
  // not retry.
  EXPECT_TRUE(GetInstallProgress()->IsDownloadFinished());
  EXPECT_EQ(1u, service.RequestsTo("/packages/pkg.7z").size());
}

TEST_F(DownloadWorkerTest, EmptyUrlOrMissingDirectoryIsPathMissing) {
  // An empty URL is reported with the same message as a missing directory, which names the
  // directory part of the destination, C:\dl\, even though SetUp made it.
  EXPECT_EQ(kWorkerPathMissing,
            RunWorker(boost::make_shared<KorvaPackageDownloadWorker>("", "C:\\dl\\pkg.7z")));
  EXPECT_EQ(1, CountOf(machine.Log(), "download directory is not exists in download worker: C:\\dl\\ ."));
  EXPECT_EQ(kWorkerPathMissing, RunWorker(boost::make_shared<KorvaPackageDownloadWorker>(
                                    service.PackageUrl("pkg.7z"), "C:\\nowhere\\pkg.7z")));
  EXPECT_EQ(1, CountOf(machine.Log(), "download directory is not exists in download worker: C:\\nowhere\\ ."));
  // Unlike a failed download, these early refusals leave the download unfinished and send no
  // request to the service.
  EXPECT_FALSE(GetInstallProgress()->IsDownloadFinished());
  EXPECT_TRUE(service.RequestsTo("/packages/pkg.7z").empty());
}

}  // namespace
