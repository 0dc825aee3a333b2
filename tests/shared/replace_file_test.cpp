// ReplaceFileRetrying from another drive, a volume of its own, as the
// updater puts a record back from its work folder on C: into an install tree
// on D:: the record gets the content whole with its flags, waits for a
// reader that lets go soon, and is never cut short by a power cut.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>

#include <windows.h>

#include "internal/power_cut.h"
#include "shared/file_system.h"
#include "support/e2e_process.h"
#include "support/stub_program.h"
#include "support/temp_machine.h"

using testing_support::HostExists;
using testing_support::MakeHostDirs;
using testing_support::ReadHostFile;
using testing_support::ScopedVariable;
using testing_support::TempMachine;
using testing_support::WriteHostFile;

namespace {

const DWORD kHidden = FILE_ATTRIBUTE_HIDDEN, kSystem = FILE_ATTRIBUTE_SYSTEM, kReadOnly = FILE_ATTRIBUTE_READONLY;
const wchar_t kKept[] = L"C:\\kept\\record0";
const wchar_t kRecord[] = L"D:\\korva\\update.json";
const char kKeptContent[] = "{\"updateupdate\": {\"version\": \"1\"}}";
const char kChangedContent[] = "{\"updateupdate\": {\"version\": \"2\"}}";

// This test program started again to put the kept copy back under a power
// cut; it ends before any test runs.
const bool kIsReplacingChild = [] {
  if (!getenv("REPLACE_FILE_ROLE")) return false;
  exit(ReplaceFileRetrying(kKept, kRecord) ? 0 : 1);
}();

DWORD Flags(const wchar_t* path) {
  const DWORD attributes = GetFileAttributesW(path);
  return attributes == INVALID_FILE_ATTRIBUTES ? attributes : attributes & (kHidden | kSystem | kReadOnly);
}

// A machine with a D: drive, the record there (in D:\korva\ unless another
// folder is named) holding the changed content and the kept copy on C:, each
// with the flags given.
class KeptRecord {
 public:
  KeptRecord(DWORD keptFlags, DWORD recordFlags, const std::string& folder = "korva")
      : folder_(folder), path_(L"D:\\" + std::wstring(folder.begin(), folder.end()) + L"\\update.json") {
    WriteHostFile(m_.c() + "/kept/record0", kKeptContent);
    WriteHostFile(Record(), kChangedContent);
    EXPECT_TRUE(SetFileAttributesW(kKept, keptFlags ? keptFlags : FILE_ATTRIBUTE_NORMAL));
    EXPECT_TRUE(SetFileAttributesW(path_.c_str(), recordFlags ? recordFlags : FILE_ATTRIBUTE_NORMAL));
  }
  // The record's Windows path.
  const std::wstring& Path() const { return path_; }
  std::string Record() const { return m_.dir() + "/d/" + folder_ + "/update.json"; }
  std::string Part() const { return Record() + ".korva-part"; }
  std::string Kept() const { return m_.c() + "/kept/record0"; }

 private:
  TempMachine m_;
  std::string folder_;
  std::wstring path_;
};

// A hidden, read-only kept copy goes over a read-only system record: the
// record takes its content and its flags, the copy is gone, and a part that
// a killed run left hidden and read-only beside the record does not stand in
// the way.
TEST(ReplaceFileFromAnotherDrive, TheRecordTakesTheContentWithItsFlags) {
  KeptRecord files(kHidden | kReadOnly, kSystem | kReadOnly);
  WriteHostFile(files.Part(), "{\"updateupdate\": {\"ver");
  ASSERT_TRUE(SetFileAttributesW((std::wstring(kRecord) + L".korva-part").c_str(), kHidden | kReadOnly));

  EXPECT_TRUE(ReplaceFileRetrying(kKept, kRecord));
  EXPECT_EQ(kKeptContent, ReadHostFile(files.Record()));
  EXPECT_EQ(kHidden | kReadOnly, Flags(kRecord));
  EXPECT_FALSE(HostExists(files.Kept()));
  EXPECT_FALSE(HostExists(files.Part()));

  // From a copy that is not there: the record stays as it is.
  EXPECT_FALSE(ReplaceFileRetrying(kKept, kRecord));
  EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), GetLastError());
  EXPECT_EQ(kKeptContent, ReadHostFile(files.Record()));
  EXPECT_EQ(kHidden | kReadOnly, Flags(kRecord));
}

// A record whose path is 249 to 259 characters long goes back from C: as
// it would on its own drive, though the part beside it passes MAX_PATH; a
// hidden, read-only part that a killed run left there goes first.
TEST(ReplaceFileFromAnotherDrive, ARecordJustShortOfMaxPathGoesBack) {
  // The record's path less its folder's name.
  const size_t kFrame = std::wstring(L"D:\\\\update.json").size();
  for (size_t length = 249; length < MAX_PATH; ++length) {
    SCOPED_TRACE("a record of " + std::to_string(length) + " characters");
    KeptRecord files(kHidden, kReadOnly, std::string(length - kFrame, 'f'));
    ASSERT_EQ(length, files.Path().size());
    const std::wstring part = files.Path() + L".korva-part";
    if (length % 2) {
      WriteHostFile(files.Part(), "{\"updateupdate\": {\"ver");
      ASSERT_TRUE(SetFileAttributesW(ExtendedPath(part).c_str(), kHidden | kReadOnly));
    }
    EXPECT_TRUE(ReplaceFileRetrying(kKept, files.Path())) << GetLastError();
    EXPECT_EQ(kKeptContent, ReadHostFile(files.Record()));
    EXPECT_EQ(kHidden, Flags(files.Path().c_str()));
    EXPECT_FALSE(HostExists(files.Kept()));
    EXPECT_FALSE(HostExists(files.Part()));
  }
}

// A reader that opens the record without sharing its deletion while the copy
// beside it goes to the disk (slow here) holds the rename off; letting go
// within the second only delays it. One that keeps it open fails the
// replacement: the record, read-only flag and all, and the kept copy stay as
// they were, and no part is left.
TEST(ReplaceFileFromAnotherDrive, AReaderOnlyDelaysItWhenItLetsGoSoon) {
  KeptRecord files(kHidden, kReadOnly);
  ScopedVariable slowFlush("WIN32_SLOW_FLUSH_MS", "300");
  bool held = false;
  std::thread reader([&] {
    if (!testing_support::WaitUntil([&] { return HostExists(files.Part()); }, 10000)) return;
    HANDLE file = CreateFileW(kRecord, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    held = file != INVALID_HANDLE_VALUE;
    Sleep(700);
    if (held) CloseHandle(file);
  });
  const bool replaced = ReplaceFileRetrying(kKept, kRecord);
  reader.join();
  EXPECT_TRUE(held);
  EXPECT_TRUE(replaced);
  EXPECT_EQ(kKeptContent, ReadHostFile(files.Record()));
  EXPECT_EQ(kHidden, Flags(kRecord));
  EXPECT_FALSE(HostExists(files.Part()));

  KeptRecord again(kHidden, kReadOnly);
  HANDLE file = CreateFileW(kRecord, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, file);
  EXPECT_FALSE(ReplaceFileRetrying(kKept, kRecord));
  EXPECT_EQ(static_cast<DWORD>(ERROR_SHARING_VIOLATION), GetLastError());
  CloseHandle(file);
  EXPECT_EQ(kChangedContent, ReadHostFile(again.Record()));
  EXPECT_EQ(kReadOnly, Flags(kRecord));
  EXPECT_EQ(kKeptContent, ReadHostFile(again.Kept()));
  EXPECT_FALSE(HostExists(again.Part()));
}

// The power fails after each change of names the replacement makes, and as
// it ends, in both ways a disk loses what was not flushed: the record holds
// either content whole, never a part of one.
TEST(ReplaceFileFromAnotherDrive, APowerCutNeverLeavesTheRecordCutShort) {
  for (const char* mode : {"drop", "zero"}) {
    for (int changes = 1;; ++changes) {
      SCOPED_TRACE(std::string(mode) + ", power cut after change " + std::to_string(changes));
      ASSERT_LT(changes, 10) << "the replacement never ended";
      KeptRecord files(kHidden, 0);
      const int code = testing_support::WaitForExit(testing_support::SpawnWithEnvironment(
          {"/proc/self/exe"}, {"REPLACE_FILE_ROLE=1", std::string(win32::kPowerCutVariable) + "=" + std::to_string(changes),
                               std::string(win32::kPowerCutModeVariable) + "=" + mode}));
      const std::string record = ReadHostFile(files.Record());
      EXPECT_TRUE(record == kKeptContent || record == kChangedContent) << "the record holds: " << record;
      if (code == win32::kPowerCutExitCode) continue;
      // Cut only as it ended: the replacement was done.
      EXPECT_EQ(0, code);
      EXPECT_EQ(kKeptContent, record);
      EXPECT_EQ(kHidden, Flags(kRecord));
      break;
    }
  }
}

}  // namespace
