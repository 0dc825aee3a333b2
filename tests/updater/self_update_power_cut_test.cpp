// The power fails at every point of a self-update whose batch file cannot
// start, with the product on C: beside the work folder and on D:, a volume of
// its own: the records are changed and then put back from the copies kept on
// C:, and whatever the cut leaves, no record is cut short, and once the next
// run has started no part of a record is left beside it. The updater is this
// program placed as the installed update.exe; the power cut is the
// platform's.
#include <stdlib.h>

#include <string>

#include <gtest/gtest.h>
#include <json/json.h>

#include "internal/power_cut.h"
#include "support/temp_machine.h"
#include "updater/self_update.h"
#include "updater/update_context.h"
#include "updater_test_util.h"

namespace {

using testing_support::HostExists;
using testing_support::ReadHostFile;
using testing_support::WriteHostFile;
using updater_test::InstallPlace;
using updater_test::InstallTree;

const int kRunTimeoutMs = 60000;
// No run of the sweep comes near this many changes of names.
const int kMostChanges = 120;

const char* const kRecords[] = {"resources/cplus-module/update.json", "update/update.json", "update/channel.json"};

const char kNextRunRole[] = "next run";

// In a placed updater: the end of a run that has unpacked the new updater,
// with no command interpreter to start its batch file; or the start of the
// next run.
bool RunRoleIfPlaced() {
  const std::string role = updater_test::EnterPlacedRole();
  if (role.empty()) return false;
  UpdateContext* context = UpdateContext::Instance();
  if (role == kNextRunRole) {
    context->RecoverInterruptedPackage();
    updater_test::ReportPlacedResult(1);
    return true;
  }
  context->selfInfo.versionCode = 400;
  updater_test::ReportPlacedResult(FinishSelfUpdate(context->GetWorkDir() + L"update_update") ? 1 : 0);
  return true;
}

std::string PartOf(const InstallTree& tree, const char* record) { return tree.Host(record) + ".korva-part"; }

// A record is whole when it is gone (the channel move deletes the updater's)
// or holds a JSON object that names the old or the new updater, if any.
void ExpectWhole(const InstallTree& tree, const char* record) {
  if (!HostExists(tree.Host(record))) return;
  const std::string text = ReadHostFile(tree.Host(record));
  Json::Value value;
  ASSERT_TRUE(Json::Reader().parse(text, value) && value.isObject()) << record << " holds: " << text;
  if (value.isMember("updateupdate")) {
    const std::string version = value["updateupdate"]["version"].asString();
    EXPECT_TRUE(version == "100" || version == "400") << record << " holds: " << text;
  }
}

// Cuts the power after each change of names of the run, and after each cut
// starts the next run: a part a cut put-back left beside a record goes as
// it starts, whatever flags it carries from the record's (recordFlags, given
// to the product's record). *partsLeft (when given) counts the runs cut with
// a part left.
void SweepPowerCuts(const InstallPlace& place, const char* mode, DWORD recordFlags = 0,
                    int* partsLeft = nullptr) {
  int changes = 1;
  for (; changes <= kMostChanges; ++changes) {
    SCOPED_TRACE(std::string(mode) + ", power cut after change " + std::to_string(changes));
    testing_support::TempMachine machine;
    if (place.prepare) place.prepare(machine.dir());
    InstallTree tree(true, place);
    updater_test::PlaceUpdaterProgram(tree);
    WriteHostFile(tree.Host("update/update.json"),
                  "{\"updateupdate\": {\"packagename\": \"korva_update\", \"version\": \"100\"}, \"channel\": \"store\"}");
    WriteHostFile(tree.Host("update/channel.json"), "{\"channel\": \"old\", \"keep\": true}");
    WriteHostFile(tree.WorkHost("update_update/update.exe"), "new updater");
    WriteHostFile(tree.WorkHost("update_update/skin/skin.zip"), "new skin");
    std::map<std::string, std::string> before;
    for (const char* record : kRecords) before[record] = ReadHostFile(tree.Host(record));
    if (recordFlags) {
      const std::wstring product = place.location + L"resources\\cplus-module\\update.json";
      ASSERT_TRUE(SetFileAttributesW(product.c_str(), recordFlags));
    }

    testing_support::ProgramRun run;
    const std::string result = machine.dir() + "/cut.result";
    setenv("WIN32_CMDBAT", "/nonexistent/cmdbat", 1);
    setenv(win32::kPowerCutVariable, std::to_string(changes).c_str(), 1);
    setenv(win32::kPowerCutModeVariable, mode, 1);
    const bool started = updater_test::StartPlacedRole(&run, tree, "give up", result);
    unsetenv(win32::kPowerCutVariable);
    unsetenv(win32::kPowerCutModeVariable);
    unsetenv("WIN32_CMDBAT");
    int code = -1;
    ASSERT_TRUE(started && run.Wait(kRunTimeoutMs, &code)) << "the armed updater did not start or end";

    for (const char* record : kRecords) ExpectWhole(tree, record);
    if (code == win32::kPowerCutExitCode) {
      bool partLeft = false;
      for (const char* record : kRecords) partLeft = HostExists(PartOf(tree, record)) || partLeft;
      if (partsLeft) *partsLeft += partLeft;
      EXPECT_EQ(1, updater_test::RunPlacedRole(tree, kNextRunRole, machine.dir() + "/next.result"));
      for (const char* record : kRecords) {
        ExpectWhole(tree, record);
        EXPECT_FALSE(HostExists(PartOf(tree, record))) << record;
      }
      continue;
    }
    // Cut only as it ended: the records are back as they were.
    ASSERT_EQ(0, code) << ReadHostFile(result + ".out");
    EXPECT_EQ(0, updater_test::PlacedResult(result));
    for (const char* record : kRecords) EXPECT_EQ(before[record], ReadHostFile(tree.Host(record))) << record;
    break;
  }
  EXPECT_LE(changes, kMostChanges) << "every run was cut before its end";
}

TEST(SelfUpdatePowerCut, RecordsPutBackBesideTheWorkFolderAreNeverCutShort) {
  if (RunRoleIfPlaced()) return;
  SweepPowerCuts(InstallPlace(), "drop");
  SweepPowerCuts(InstallPlace(), "zero");
}

// Across the drives each record goes back through a part beside it, and
// some cuts leave one there, a hidden one beside the hidden, read-only
// product's record; the next run's start takes every one away.
TEST(SelfUpdatePowerCut, RecordsPutBackOnAnotherDriveAreNeverCutShort) {
  if (RunRoleIfPlaced()) return;
  int partsLeft = 0;
  SweepPowerCuts(updater_test::OnDriveD(), "drop", 0, &partsLeft);
  EXPECT_GT(partsLeft, 0);
  partsLeft = 0;
  SweepPowerCuts(updater_test::OnDriveD(), "zero", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY, &partsLeft);
  EXPECT_GT(partsLeft, 0);
}

}  // namespace
