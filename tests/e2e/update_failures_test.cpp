// A main package that cannot be applied, and a user who ends the update
// while a package downloads.
#include <sys/stat.h>

#include "internal/volumes.h"
#include "update_e2e.h"
#include "updater/package_lock.h"
#include "updater/update_workers.h"

namespace testing_support {
namespace {

const char kMainFailedText[] = "Korva更新失败, 您可前往官网下载最新安装包";
const char kOfficialUrl[] = "https://www.korva.com/";  // install.json of the installation

class UpdateFailuresTest : public UpdaterE2eTest {
 protected:
  void SetUp() override {
    UpdaterE2eTest::SetUp();
    if (HasFatalFailure()) return;
    Publish("korva", 201, "2.0.1", "main release notes", "korva-201.7z",
            {{"readme.txt", "Korva 2.0.1\r\n"}, {"bin/route.dat", NoiseBytes(96 * 1024, 1)}});
    Publish("korva_delta", 2, "2.0.1-d", "delta release notes", "delta-2.7z", {{"plugins/boost.txt", "delta 2"}});
  }

  void SetMainFaults(const DownloadFaults& faults) {
    service().ClearFaults();
    service().SetFaults("korva-201.7z", faults);
  }

  // Nothing of the failed run stays behind, nothing else was touched.
  void ExpectInstallationUnchanged() {
    EXPECT_EQ(InstalledConfig(), ReadHostFile(ProductConfigHost()));
    EXPECT_EQ("Korva network accelerator\r\n", ReadHostFile(InstallDirHost() + "/readme.txt"));
    EXPECT_EQ(0u, DownloadsOf("delta-2.7z"));
    EXPECT_FALSE(HostExists(InstallDirHost() + "/plugins"));
  }

  HWND UpdateWindowOf(const ProgramRun& run) { return WaitForWindow(kUpdateWindow, run.pid(), kWindowTimeoutMs); }

  // Starts an updater whose every flush takes flushMs, and which waits only
  // a tenth of a second for a disk job once its window is closed.
  void StartSlowUpdater(ProgramRun* run, int flushMs) {
    ScopedVariable slow(win32::kSlowFlushVariable, std::to_string(flushMs));
    ScopedVariable bound(kQuitWaitVariable.c_str(), "100");
    StartUpdater(run);
  }

  // Starts a slow updater and closes its window once `marker` exists. True
  // once the window has gone.
  bool StartAndCloseOnceThere(ProgramRun* run, int flushMs, const std::string& marker) {
    StartSlowUpdater(run, flushMs);
    HWND window = UpdateWindowOf(*run);
    if (window == nullptr) return false;
    if (!WaitUntil([&] { return HostExists(marker) || !run->Running(); }, kInstallTimeoutMs) ||
        !HostExists(marker) || !Click(window, "ButtonClose")) {
      ADD_FAILURE() << marker << " never appeared\n" << UpdateLogText();
      return false;
    }
    // Nothing more is shown: no box, no record.
    return WaitUntil([&] { return TopLevelWindows(run->pid()).empty(); }, kWindowTimeoutMs);
  }

  // What the test itself finds of the package lock, as another updater would.
  static bool LockIsFree() {
    PackageLock lock;
    return lock.TryAcquire();
  }

  const std::string kQuitWaitVariable = win32::WideToUtf8(kDiskJobQuitWaitVariable);
  const std::string kNewReadme = "Korva 2.0.1\r\n";
};

TEST_F(UpdateFailuresTest, FailedMainPackageOffersLauncherOrOfficialSite) {
  // A download that fails: "重试" starts the launcher.
  DownloadFaults missing;
  missing.status = 404;
  SetMainFaults(missing);
  ProgramRun run;
  StartUpdater(&run);
  HWND box = WaitForUpdateBox(run);
  ASSERT_NE(nullptr, box);
  ExpectBox(box, kMainFailedText, "重试", "打开官网");
  // Shown over the update window, which waits behind it.
  WindowState window;
  ASSERT_TRUE(GetWindowState(UpdateWindowOf(run), &window));
  EXPECT_TRUE(window.visible);
  EXPECT_FALSE(window.enabled);
  std::vector<StatisticsPost> posts = UpdatePosts();
  ASSERT_EQ(1u, posts.size());
  ExpectPost(posts[0], 1, 1, "更新下载失败");

  ASSERT_TRUE(Click(box, "ButtonYes"));
  ExpectUpdaterEnds(&run);
  ASSERT_TRUE(WaitForRunsOf("launch.exe", 1));
  ExpectLauncherRun(RunsOf("launch.exe")[0]);
  ExpectInstallationUnchanged();
  EXPECT_FALSE(HostExists(WorkDirHost() + "/update_korva.7z"));
  EXPECT_NE(std::string::npos, UpdateLogText().find("fail to update Korva main package."));

  // A damaged package: "打开官网" hands the official site to the browser.
  const std::string browser = scratch() + "/browser/browser";
  InstallStub(browser);
  chmod(browser.c_str(), 0755);
  SetMachineFacts(R"({"url_opener": ")" + browser + R"("})");
  DownloadFaults damaged;
  damaged.corruptMd5 = true;
  SetMainFaults(damaged);
  ProgramRun again;
  StartUpdater(&again);
  box = WaitForUpdateBox(again);
  ASSERT_NE(nullptr, box);
  ExpectBox(box, kMainFailedText, "重试", "打开官网");
  ASSERT_TRUE(Click(box, "ButtonNo"));
  ExpectUpdaterEnds(&again);

  ASSERT_TRUE(WaitForRunsOf("browser", 1));
  const Json::Value opened = RunsOf("browser")[0];
  ASSERT_EQ(1u, opened["args"].size());
  EXPECT_EQ(kOfficialUrl, opened["args"][0].asString());
  EXPECT_EQ(1u, RunsOf("launch.exe").size());
  posts = UpdatePosts();
  ASSERT_EQ(2u, posts.size());
  ExpectPost(posts[1], 1, 2, "更新文件损坏");
  ExpectInstallationUnchanged();
  EXPECT_FALSE(HostExists(WorkDirHost() + "/update_korva.7z"));
}

TEST_F(UpdateFailuresTest, CloseOrCancelDuringDownloadEndsTheRun) {
  // The download would take about ten seconds.
  DownloadFaults slow;
  slow.trickleDelayMs = 100;
  SetMainFaults(slow);
  const std::string archive = WorkDirHost() + "/update_korva.7z";

  int runs = 0;
  for (const std::string button : {"ButtonCancel", "ButtonClose"}) {
    SCOPED_TRACE(button);
    ProgramRun run;
    StartUpdater(&run);
    HWND window = UpdateWindowOf(run);
    ASSERT_NE(nullptr, window);
    ASSERT_TRUE(WaitUntil(
        [&] {
          ControlState cancel;
          return FindControlState(window, "ButtonCancel", &cancel) && cancel.enabled && HostExists(archive);
        },
        kWindowTimeoutMs));
    const auto clicked = std::chrono::steady_clock::now();
    ASSERT_TRUE(Click(window, button));

    // The step gives up the download at once and the run fails as usual.
    HWND box = WaitForUpdateBox(run);
    ASSERT_NE(nullptr, box);
    ExpectBox(box, kMainFailedText, "重试", "打开官网");
    const std::vector<StatisticsPost> posts = UpdatePosts();
    ASSERT_EQ(static_cast<size_t>(++runs), posts.size());
    ExpectPost(posts.back(), 1, 1, "更新下载失败");
    // The archive is still the worker's: the step neither reads nor removes it.
    EXPECT_TRUE(HostExists(archive));

    ASSERT_TRUE(Click(box, "ButtonClose"));
    ExpectUpdaterEnds(&run, 5000);
    EXPECT_LT(std::chrono::steady_clock::now() - clicked, std::chrono::seconds(8));
    EXPECT_TRUE(HostExists(archive));
    EXPECT_LT(std::filesystem::file_size(archive), 96u * 1024);
  }
  EXPECT_TRUE(RunsOf("launch.exe").empty());
  ExpectInstallationUnchanged();
  const std::string log = UpdateLogText();
  size_t failures = 0;
  for (size_t at = log.find("fail to download update_korva.7z."); at != std::string::npos;
       at = log.find("fail to download update_korva.7z.", at + 1))
    ++failures;
  EXPECT_EQ(2u, failures) << log;
}

// The user closes the window while the main package's move outlasts the
// wait for it. The run stops waiting and ends without a word; the move goes
// on under the package lock until the program ends, and a second updater
// started meanwhile undoes nothing. The downloaded archive, which the move
// does not read, goes at once. The tree ends whole at the new version with
// its version not written back, so the next run applies it again.
TEST_F(UpdateFailuresTest, CloseDuringAMoveThatOutlastsTheWaitLeavesItToFinish) {
  const std::string backup = UpdateDirHost() + "/package_backup";
  const std::string archive = WorkDirHost() + "/update_korva.7z";
  ProgramRun first;
  ASSERT_TRUE(StartAndCloseOnceThere(&first, 2500, backup)) << UpdateLogText();
  ASSERT_TRUE(first.Running()) << "the move ended within the wait";
  EXPECT_TRUE(UpdatePosts().empty());
  EXPECT_FALSE(LockIsFree());
  EXPECT_TRUE(WaitUntil([&] { return !HostExists(archive); }, kWindowTimeoutMs));
  ASSERT_TRUE(first.Running()) << "the move ended before the archive was looked at";

  // Offline, the second run only does what every run does first.
  SetMachineFacts(R"({"network": "offline"})");
  ProgramRun second;
  StartUpdater(&second);
  HWND box = WaitForUpdateBox(second);
  ASSERT_NE(nullptr, box);
  ASSERT_TRUE(first.Running()) << "the move ended before the second updater looked";
  ASSERT_TRUE(Click(box, "ButtonYes"));
  ExpectUpdaterEnds(&second);
  SetMachineFacts("{}");

  int code = -1;
  ASSERT_TRUE(first.Wait(kInstallTimeoutMs, &code)) << "the first updater did not end";
  EXPECT_EQ(0, code);
  const std::string log = UpdateLogText();
  EXPECT_NE(std::string::npos, log.find("another updater is applying a package .")) << log;
  EXPECT_EQ(std::string::npos, log.find("undo the package update")) << log;
  EXPECT_EQ(std::string::npos, log.find("fail to update Korva main package.")) << log;
  EXPECT_EQ(kNewReadme, ReadHostFile(InstallDirHost() + "/readme.txt"));
  EXPECT_EQ(NoiseBytes(96 * 1024, 1), ReadHostFile(InstallDirHost() + "/bin/route.dat"));
  EXPECT_FALSE(HostExists(backup));
  EXPECT_FALSE(HostExists(UpdateDirHost() + "/update_korva"));
  EXPECT_EQ(InstalledConfig(), ReadHostFile(ProductConfigHost()));
  EXPECT_TRUE(UpdatePosts().empty());
  EXPECT_EQ(0u, DownloadsOf("delta-2.7z"));
  EXPECT_TRUE(RunsOf("launch.exe").empty());
  EXPECT_TRUE(LockIsFree());

  ProgramRun next;
  StartUpdater(&next);
  ExpectUpdaterEnds(&next);
  EXPECT_EQ("201", VersionIn("updatekorva"));
  EXPECT_EQ("2", VersionIn("updatekorvadelta"));
}

// The window is closed while the main package's version is written back
// and the write-back outlasts the wait. The package went in and was
// reported; the run goes no further (no delta step), the write-back
// finishes under the package lock, and update.json names what the tree
// holds.
TEST_F(UpdateFailuresTest, CloseDuringAVersionWriteBackThatOutlastsTheWaitEndsTheRunThere) {
  ProgramRun run;
  ASSERT_TRUE(StartAndCloseOnceThere(&run, 2500, ProductConfigHost() + ".korva-new")) << UpdateLogText();
  ASSERT_TRUE(run.Running()) << "the write-back ended within the wait";
  EXPECT_FALSE(LockIsFree());
  int code = -1;
  ASSERT_TRUE(run.Wait(kInstallTimeoutMs, &code)) << "the updater did not end";
  EXPECT_EQ(0, code);

  const std::vector<StatisticsPost> posts = UpdatePosts();
  ASSERT_EQ(1u, posts.size());
  ExpectPost(posts[0], 1, 0, "更新成功");
  EXPECT_EQ(kNewReadme, ReadHostFile(InstallDirHost() + "/readme.txt"));
  EXPECT_EQ("201", VersionIn("updatekorva"));
  EXPECT_EQ(std::to_string(kInstalledDeltaVersion), VersionIn("updatekorvadelta"));
  EXPECT_EQ(1u, VersionChecksOf("korva_delta").size());
  EXPECT_EQ(0u, DownloadsOf("delta-2.7z"));
  EXPECT_FALSE(HostExists(InstallDirHost() + "/plugins"));
  EXPECT_TRUE(RunsOf("launch.exe").empty());
  EXPECT_TRUE(LockIsFree());
}

// The run's first job, which writes the updater's own files to the disk,
// outlasts the wait after another program ends the run (the window is still
// hidden then). The run ends there: no version check, no record, no box;
// the lock is held until the job has finished and the program has ended.
TEST_F(UpdateFailuresTest, QuitDuringAStartOfRunJobThatOutlastsTheWaitEndsTheRunThere) {
  ProgramRun run;
  StartSlowUpdater(&run, 2500);
  HWND window = UpdateWindowOf(run);
  ASSERT_NE(nullptr, window);
  ASSERT_TRUE(PostMessageW(window, kMsgUpdateQuit, 0, 0));
  ASSERT_TRUE(WaitUntil([&] { return TopLevelWindows(run.pid()).empty(); }, kWindowTimeoutMs));
  ASSERT_TRUE(run.Running()) << "the job ended within the wait";
  EXPECT_FALSE(LockIsFree());
  ExpectUpdaterEnds(&run);

  EXPECT_TRUE(UpdaterRequests().empty());
  EXPECT_TRUE(UpdatePosts().empty());
  EXPECT_TRUE(RunsOf("launch.exe").empty());
  ExpectInstallationUnchanged();
  EXPECT_TRUE(LockIsFree());
}

}  // namespace
}  // namespace testing_support
