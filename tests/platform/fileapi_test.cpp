#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>

#include <windows.h>
#include <shlwapi.h>

#include "support/temp_machine.h"

using testing_support::HostExists;
using testing_support::MakeHostDirs;
using testing_support::ReadHostFile;
using testing_support::TempMachine;
using testing_support::WriteHostFile;

namespace {

// Security, attributes and template are fixed, so callers choose only access, share mode and
// disposition.
HANDLE Open(const std::wstring& path, DWORD access, DWORD share, DWORD disposition) {
  return CreateFileW(path.c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Runs `body` in a child process that keeps running until the parent
// writes to the returned pipe (or dies). The child writes one byte once
// `body` is done.
struct Child {
  // Pid of the forked holder; -1 until StartHolder fills it in.
  pid_t pid = -1;
  // Write end of the release pipe: a byte written here, or its closing, ends the child's wait.
  int release = -1;
};

template <class Body>
Child StartHolder(Body body) {
  // ready carries the child's one-byte result back; release keeps the child alive while the parent
  // tests against its open handle.
  int ready[2], release[2];
  EXPECT_EQ(0, pipe(ready));
  EXPECT_EQ(0, pipe(release));
  pid_t pid = fork();
  if (pid == 0) {
    close(ready[0]);
    // The child must drop its own write end of release, or its read would never see end of file
    // when the parent closes or dies.
    close(release[1]);
    char ok = body() ? 1 : 0;
    // _exit skips the atexit handlers and static destructors inherited from the parent; exit code
    // 3 marks a failed report.
    if (write(ready[1], &ok, 1) != 1) _exit(3);
    char c;
    // The loop repeats only on a read error; a byte or end of file (0) both end the wait.
    while (read(release[0], &c, 1) < 0) {
    }
    _exit(0);
  }
  // Closing the parent's copy of ready[1] makes the following read return 0 if the child dies
  // before reporting, so the test fails instead of hanging.
  close(ready[1]);
  close(release[0]);
  char ok = 0;
  // Blocks until body has run, so the holder's handle is open before the parent tries the file.
  EXPECT_EQ(1, read(ready[0], &ok, 1));
  EXPECT_EQ(1, ok);
  close(ready[0]);
  return Child{pid, release[1]};
}

// kill = true ends the holder with SIGKILL without closing its handle; otherwise one byte releases
// it. waitpid reaps the child either way, so its claim is gone before Finish returns.
void Finish(const Child& child, bool kill) {
  if (kill) {
    ::kill(child.pid, SIGKILL);
  } else {
    char c = 0;
    EXPECT_EQ(1, write(child.release, &c, 1));
  }
  int status = 0;
  waitpid(child.pid, &status, 0);
  close(child.release);
}

// Exit status of a check run in a fresh child process.
template <class Body>
int InChild(Body body) {
  pid_t pid = fork();
  if (pid == 0) _exit(body() ? 0 : 1);
  int status = 0;
  waitpid(pid, &status, 0);
  // 0 means body returned true, 1 false; -1 covers a child ended by a signal.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The same path with the prefix that turns normalisation and MAX_PATH off.
std::wstring Literal(const std::wstring& path) { return L"\\\\?\\" + path; }

// A folder of 248 characters on C:, the longest CreateDirectoryW makes
// without the prefix; made, and its host path returned.
std::string MakeLongestFolder(const TempMachine& m, std::wstring* folder) {
  *folder = L"C:\\" + std::wstring(245, L'd');
  // "C:\" plus 245 letters is 248 characters.
  EXPECT_TRUE(CreateDirectoryW(folder->c_str(), nullptr));
  return m.c() + "/" + std::string(245, 'd');
}

// CREATE_NEW fails on an existing path, so Touch reports whether a new file was made and closed.
bool Touch(const std::wstring& path) {
  HANDLE file = Open(path, GENERIC_WRITE, 0, CREATE_NEW);
  return file != INVALID_HANDLE_VALUE && CloseHandle(file);
}

}  // namespace

TEST(FileApi, CreateReadWriteSeekAndTruncate) {
  TempMachine m;
  const std::wstring path = L"C:\\data.bin";
  HANDLE file = Open(path, GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW);
  ASSERT_NE(INVALID_HANDLE_VALUE, file);
  // A successful CREATE_NEW leaves the last error at ERROR_SUCCESS.
  EXPECT_EQ(static_cast<DWORD>(ERROR_SUCCESS), GetLastError());
  DWORD done = 0;
  ASSERT_TRUE(WriteFile(file, "hello world", 11, &done, nullptr));
  EXPECT_EQ(11u, done);
  // SetFilePointer returns the new position, and reading from offset 6 of "hello world" gives the
  // 5 bytes "world".
  EXPECT_EQ(6u, SetFilePointer(file, 6, nullptr, FILE_BEGIN));
  char buf[16] = {};
  ASSERT_TRUE(ReadFile(file, buf, sizeof(buf), &done, nullptr));
  EXPECT_EQ(5u, done);
  EXPECT_EQ("world", std::string(buf, 5));
  ASSERT_TRUE(ReadFile(file, buf, sizeof(buf), &done, nullptr));
  EXPECT_EQ(0u, done);  // end of file: success with nothing read

  LARGE_INTEGER move, at;
  move.QuadPart = -6;
  ASSERT_TRUE(SetFilePointerEx(file, move, &at, FILE_END));
  // 11 - 6 = 5, so SetEndOfFile cuts the file to "hello".
  EXPECT_EQ(5, at.QuadPart);
  ASSERT_TRUE(SetEndOfFile(file));
  // high starts nonzero so the check proves GetFileSize writes 0 into it.
  DWORD high = 7;
  EXPECT_EQ(5u, GetFileSize(file, &high));
  EXPECT_EQ(0u, high);
  // 5 - 10 would lie before the start of the file, so the move fails with INVALID_SET_FILE_POINTER
  // and a nonzero error.
  EXPECT_EQ(INVALID_SET_FILE_POINTER, SetFilePointer(file, -10, nullptr, FILE_CURRENT));
  EXPECT_NE(static_cast<DWORD>(ERROR_SUCCESS), GetLastError());
  LONG farHigh = 1;  // 4 GiB + 2: the pointer may pass the end of the file
  // A high part of 1 and a low part of 2 give 2^32 + 2; the call returns the low part and leaves 1
  // in farHigh.
  EXPECT_EQ(2u, SetFilePointer(file, 2, &farHigh, FILE_BEGIN));
  EXPECT_EQ(1, farHigh);
  ASSERT_TRUE(FlushFileBuffers(file));
  ASSERT_TRUE(CloseHandle(file));
  // Moving the pointer past the end writes nothing, so the file is still 5 bytes.
  EXPECT_EQ("hello", ReadHostFile(m.c() + "/data.bin"));
  // A handle that is already closed cannot be closed again.
  EXPECT_FALSE(CloseHandle(file));

  // Dispositions on an existing file.
  EXPECT_EQ(INVALID_HANDLE_VALUE, Open(path, GENERIC_WRITE, 0, CREATE_NEW));
  EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_EXISTS), GetLastError());
  file = Open(path, GENERIC_READ, 0, OPEN_ALWAYS);
  ASSERT_NE(INVALID_HANDLE_VALUE, file);
  // OPEN_ALWAYS succeeds on an existing file and still sets ERROR_ALREADY_EXISTS, which is how
  // callers tell the two cases apart.
  EXPECT_EQ(static_cast<DWORD>(ERROR_ALREADY_EXISTS), GetLastError());
  // The handle was opened for reading only, so writing is refused.
  EXPECT_FALSE(WriteFile(file, "x", 1, &done, nullptr));
  EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), GetLastError());
  CloseHandle(file);
  file = Open(path, GENERIC_WRITE, 0, CREATE_ALWAYS);
  ASSERT_NE(INVALID_HANDLE_VALUE, file);
  EXPECT_EQ(static_cast<DWORD>(ERROR_ALREADY_EXISTS), GetLastError());
  CloseHandle(file);
  // CREATE_ALWAYS on an existing file empties it and also reports ERROR_ALREADY_EXISTS.
  EXPECT_EQ("", ReadHostFile(m.c() + "/data.bin"));

  // Missing files and folders, directories.
  EXPECT_EQ(INVALID_HANDLE_VALUE, Open(L"C:\\nope.txt", GENERIC_READ, 0, OPEN_EXISTING));
  EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), GetLastError());
  EXPECT_EQ(INVALID_HANDLE_VALUE, Open(L"C:\\no\\dir.txt", GENERIC_WRITE, 0, CREATE_ALWAYS));
  // A missing parent folder gives ERROR_PATH_NOT_FOUND, not ERROR_FILE_NOT_FOUND.
  EXPECT_EQ(static_cast<DWORD>(ERROR_PATH_NOT_FOUND), GetLastError());
  MakeHostDirs(m.c() + "/folder");
  EXPECT_EQ(INVALID_HANDLE_VALUE, Open(L"C:\\folder", GENERIC_READ, 0, OPEN_EXISTING));
  // A directory opened with these flags is refused with ERROR_ACCESS_DENIED.
  EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), GetLastError());
  EXPECT_EQ(INVALID_HANDLE_VALUE, Open(L"Q:\\x.txt", GENERIC_READ, 0, OPEN_EXISTING));
  // An unmapped drive letter reads as a missing path.
  EXPECT_EQ(static_cast<DWORD>(ERROR_PATH_NOT_FOUND), GetLastError());
  EXPECT_EQ(INVALID_HANDLE_VALUE, Open(L"\\\\server\\share\\x.txt", GENERIC_READ, 0, OPEN_EXISTING));
  // UNC paths give ERROR_BAD_NETPATH.
  EXPECT_EQ(static_cast<DWORD>(ERROR_BAD_NETPATH), GetLastError());
}

TEST(FileApi, AppendOnlyHandlesWriteAtTheEnd) {
  TempMachine m;
  WriteHostFile(m.c() + "/log.txt", "one\n");
  // Two append-only handles on one file; each write lands at the current end, so the second adds
  // after the first instead of overwriting it.
  HANDLE a = Open(L"C:\\log.txt", FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_ALWAYS);
  HANDLE b = Open(L"C:\\log.txt", FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_ALWAYS);
  ASSERT_NE(INVALID_HANDLE_VALUE, a);
  ASSERT_NE(INVALID_HANDLE_VALUE, b);
  DWORD done = 0;
  EXPECT_TRUE(WriteFile(a, "two\n", 4, &done, nullptr));
  EXPECT_TRUE(WriteFile(b, "three\n", 6, &done, nullptr));
  CloseHandle(a);
  CloseHandle(b);
  EXPECT_EQ("one\ntwo\nthree\n", ReadHostFile(m.c() + "/log.txt"));
}

TEST(FileApi, PathsFindFilesWhateverTheirCaseAndSeparators) {
  TempMachine m;
  WriteHostFile(m.c() + "/Program Files/Korva/Update.JSON", "{}");
  // Mixed case and both separators reach the same host file.
  HANDLE file = Open(L"c:/program files\\KORVA/update.json", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  ASSERT_NE(INVALID_HANDLE_VALUE, file);
  CloseHandle(file);
  // Creating through another spelling reaches the same file.
  file = Open(L"C:\\PROGRAM FILES\\korva\\update.json", GENERIC_WRITE, 0, CREATE_ALWAYS);
  ASSERT_NE(INVALID_HANDLE_VALUE, file);
  CloseHandle(file);
  // The host entry keeps its original spelling and is emptied; no second file with the new
  // spelling appears.
  EXPECT_EQ("", ReadHostFile(m.c() + "/Program Files/Korva/Update.JSON"));

  // Z: is the host's root.
  std::string host = m.dir() + "/outside.txt";
  WriteHostFile(host, "z");
  // Z: followed by the host's absolute path, with its slashes turned into backslashes.
  std::wstring z = L"Z:" + std::wstring(host.begin(), host.end());
  for (auto& c : z)
    if (c == L'/') c = L'\\';
  file = Open(z, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  ASSERT_NE(INVALID_HANDLE_VALUE, file);
  char c = 0;
  DWORD done = 0;
  EXPECT_TRUE(ReadFile(file, &c, 1, &done, nullptr));
  EXPECT_EQ('z', c);
  CloseHandle(file);

  // A trailing separator names a directory, never a file.
  EXPECT_EQ(FILE_ATTRIBUTE_DIRECTORY, GetFileAttributesW(L"C:\\Program Files\\Korva\\") & FILE_ATTRIBUTE_DIRECTORY);
  for (const wchar_t* path : {L"C:\\Program Files\\Korva\\update.json\\", L"C:/Program Files/Korva/update.json/"}) {
    // Clearing the error first keeps a value left by an earlier call from satisfying the check.
    SetLastError(0);
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(path));
    // A trailing separator after a file name is an invalid name, with either separator.
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_NAME), GetLastError());
    EXPECT_FALSE(PathFileExistsW(path));
  }
}

TEST(FileApi, ShareModesHoldWithinAProcess) {
  TempMachine m;
  WriteHostFile(m.c() + "/f.txt", "x");
  HANDLE reader = Open(L"C:\\f.txt", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  ASSERT_NE(INVALID_HANDLE_VALUE, reader);
  // A second reader gets in because both handles share reading.
  HANDLE second = Open(L"C:\\f.txt", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  EXPECT_NE(INVALID_HANDLE_VALUE, second);
  CloseHandle(second);
  // A writer is refused: the reader does not share writing.
  EXPECT_EQ(INVALID_HANDLE_VALUE, Open(L"C:\\f.txt", GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING));
  EXPECT_EQ(static_cast<DWORD>(ERROR_SHARING_VIOLATION), GetLastError());
  // A reader that refuses to share reading is refused too.
  EXPECT_EQ(INVALID_HANDLE_VALUE, Open(L"C:\\f.txt", GENERIC_READ, 0, OPEN_EXISTING));
  EXPECT_EQ(static_cast<DWORD>(ERROR_SHARING_VIOLATION), GetLastError());
  // Without FILE_SHARE_DELETE on the open handle, deleting and renaming the file are refused as
  // well.
  EXPECT_FALSE(DeleteFileW(L"C:\\f.txt"));
  EXPECT_EQ(static_cast<DWORD>(ERROR_SHARING_VIOLATION), GetLastError());
  EXPECT_FALSE(MoveFileW(L"C:\\f.txt", L"C:\\g.txt"));
  EXPECT_EQ(static_cast<DWORD>(ERROR_SHARING_VIOLATION), GetLastError());
  CloseHandle(reader);

  HANDLE shared = Open(L"C:\\f.txt", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, OPEN_EXISTING);
  ASSERT_NE(INVALID_HANDLE_VALUE, shared);
  // Once the open handle shares deletion, the file can be renamed while it is open.
  EXPECT_TRUE(MoveFileW(L"C:\\f.txt", L"C:\\g.txt"));
  CloseHandle(shared);
  // Once every handle is closed, an exclusive open succeeds.
  HANDLE exclusive = Open(L"C:\\g.txt", GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING);
  EXPECT_NE(INVALID_HANDLE_VALUE, exclusive);
  CloseHandle(exclusive);
}

TEST(FileApi, ShareModesHoldBetweenProcessesAndEndWithTheHolder) {
  TempMachine m;
  WriteHostFile(m.c() + "/locked.dat", "data");
  Child holder = StartHolder([] {
    return Open(L"C:\\locked.dat", GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING) != INVALID_HANDLE_VALUE;
  });
  // The lock belongs to the file, not to a spelling: another case is refused just the same.
  EXPECT_EQ(INVALID_HANDLE_VALUE, Open(L"C:\\LOCKED.dat", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       OPEN_EXISTING));
  EXPECT_EQ(static_cast<DWORD>(ERROR_SHARING_VIOLATION), GetLastError());
  EXPECT_FALSE(DeleteFileW(L"C:\\locked.dat"));
  EXPECT_EQ(static_cast<DWORD>(ERROR_SHARING_VIOLATION), GetLastError());
  // CopyFileW must read the source, so the exclusive holder blocks it.
  EXPECT_FALSE(CopyFileW(L"C:\\locked.dat", L"C:\\copy.dat", FALSE));
  EXPECT_EQ(static_cast<DWORD>(ERROR_SHARING_VIOLATION), GetLastError());
  // The holder dies without closing: its claim goes with it.
  Finish(holder, true);
  // The holder was killed, so no handle remains and an exclusive open succeeds.
  HANDLE file = Open(L"C:\\locked.dat", GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING);
  EXPECT_NE(INVALID_HANDLE_VALUE, file);
  CloseHandle(file);

  // A holder that shares reading lets readers in and keeps writers out.
  holder = StartHolder([] {
    return Open(L"C:\\locked.dat", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING) != INVALID_HANDLE_VALUE;
  });
  file = Open(L"C:\\locked.dat", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  EXPECT_NE(INVALID_HANDLE_VALUE, file);
  CloseHandle(file);
  // The holder shares only reading, so a writer is still refused.
  EXPECT_EQ(INVALID_HANDLE_VALUE, Open(L"C:\\locked.dat", GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING));
  Finish(holder, false);
  // After the released holder has exited, the file can be deleted.
  EXPECT_TRUE(DeleteFileW(L"C:\\locked.dat"));
}

TEST(FileApi, ReadOnlyPersistsAcrossProcesses) {
  TempMachine m;
  WriteHostFile(m.c() + "/ro.txt", "keep");
  MakeHostDirs(m.c() + "/rodir");
  // A plain host file reports only FILE_ATTRIBUTE_ARCHIVE.
  EXPECT_EQ(static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE), GetFileAttributesW(L"C:\\ro.txt"));
  ASSERT_TRUE(SetFileAttributesW(L"C:\\ro.txt", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
  ASSERT_TRUE(SetFileAttributesW(L"C:\\rodir", FILE_ATTRIBUTE_READONLY));
  // A fresh process sees both attributes, so they are kept outside this process's memory; the
  // folder also reports FILE_ATTRIBUTE_DIRECTORY.
  EXPECT_EQ(0, InChild([] {
    return GetFileAttributesW(L"C:\\ro.txt") == (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN) &&
           GetFileAttributesW(L"C:\\rodir") == (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY);
  }));

  // Read-only refuses deletion and writing, even to a privileged user.
  EXPECT_FALSE(DeleteFileW(L"C:\\ro.txt"));
  EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), GetLastError());
  EXPECT_EQ(INVALID_HANDLE_VALUE, Open(L"C:\\ro.txt", GENERIC_WRITE, 0, OPEN_EXISTING));
  EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), GetLastError());
  // Copying a read-only file onto itself fails.
  EXPECT_FALSE(CopyFileW(L"C:\\ro.txt", L"C:\\ro.txt", FALSE));
  HANDLE reader = Open(L"C:\\ro.txt", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  EXPECT_NE(INVALID_HANDLE_VALUE, reader);
  CloseHandle(reader);

  // A copy carries the attribute; renaming is allowed.
  ASSERT_TRUE(CopyFileW(L"C:\\ro.txt", L"C:\\ro-copy.txt", TRUE));
  EXPECT_TRUE(GetFileAttributesW(L"C:\\ro-copy.txt") & FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ("keep", ReadHostFile(m.c() + "/ro-copy.txt"));
  // Moving a read-only file into a read-only folder is allowed.
  EXPECT_TRUE(MoveFileW(L"C:\\ro-copy.txt", L"C:\\rodir\\moved.txt"));
  // The target moved.txt carries the read-only flag from the copy, so replacing it is refused.
  EXPECT_FALSE(MoveFileExW(L"C:\\ro.txt", L"C:\\rodir\\moved.txt", MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), GetLastError());

  // The flag is cleared in a child, and the parent sees the change.
  EXPECT_EQ(0, InChild([] { return SetFileAttributesW(L"C:\\ro.txt", FILE_ATTRIBUTE_NORMAL) != FALSE; }));
  EXPECT_EQ(static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL), GetFileAttributesW(L"C:\\ro.txt"));
  EXPECT_TRUE(DeleteFileW(L"C:\\ro.txt"));
  // rodir still holds moved.txt, yet the error is ERROR_ACCESS_DENIED, not ERROR_DIR_NOT_EMPTY:
  // the read-only flag is checked first.
  EXPECT_FALSE(RemoveDirectoryW(L"C:\\rodir"));
  EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), GetLastError());

  // A file created read-only is writable through its own handle.
  HANDLE created = CreateFileW(L"C:\\new-ro.txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_READONLY, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, created);
  DWORD done = 0;
  EXPECT_TRUE(WriteFile(created, "ok", 2, &done, nullptr));
  CloseHandle(created);
  EXPECT_TRUE(GetFileAttributesW(L"C:\\new-ro.txt") & FILE_ATTRIBUTE_READONLY);
  // A missing parent folder gives ERROR_PATH_NOT_FOUND here too.
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(L"C:\\gone\\x"));
  EXPECT_EQ(static_cast<DWORD>(ERROR_PATH_NOT_FOUND), GetLastError());
}

// Hidden and system files, as the system guards them: overwriting one needs
// its flags in the call, a copy never goes over a hidden one and over a
// system one only with a system source; opening, renaming over and deleting
// them are allowed.
TEST(FileApi, HiddenAndSystemFilesAreOverwrittenOnlyWithTheirFlags) {
  TempMachine m;
  const DWORD hidden = FILE_ATTRIBUTE_HIDDEN, system = FILE_ATTRIBUTE_SYSTEM;
  // Each row is a Windows path, its host name under C: and the flags it is given.
  const struct {
    const wchar_t* path;
    const char* name;
    DWORD flags;
  } files[] = {{L"C:\\h.txt", "h.txt", hidden},
               {L"C:\\s.txt", "s.txt", system},
               {L"C:\\hs.txt", "hs.txt", hidden | system}};
  for (const auto& file : files) {
    WriteHostFile(m.c() + "/" + file.name, "old");
    ASSERT_TRUE(SetFileAttributesW(file.path, file.flags));
  }
  WriteHostFile(m.c() + "/src.txt", "new");
  // Both dispositions that would overwrite are refused.
  for (DWORD disposition : {static_cast<DWORD>(CREATE_ALWAYS), static_cast<DWORD>(TRUNCATE_EXISTING)}) {
    for (const auto& file : files) {
      // Without the file's flags, or with only one of two.
      for (DWORD given : {static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL), file.flags & hidden ? system : hidden}) {
        // given is NORMAL or the other single flag: system for h.txt, hidden for s.txt, and only
        // system for hs.txt, which also needs hidden.
        EXPECT_EQ(INVALID_HANDLE_VALUE, CreateFileW(file.path, GENERIC_WRITE, 0, nullptr, disposition, given, nullptr))
            << file.name << " " << disposition << " " << given;
        EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), GetLastError());
      }
      EXPECT_EQ("old", ReadHostFile(m.c() + "/" + file.name));
    }
  }
  // With them (more is no harm) the file is overwritten and stays hidden.
  HANDLE handle = CreateFileW(L"C:\\h.txt", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, hidden | system, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, handle);
  // CREATE_ALWAYS reports the replaced file through ERROR_ALREADY_EXISTS.
  EXPECT_EQ(static_cast<DWORD>(ERROR_ALREADY_EXISTS), GetLastError());
  CloseHandle(handle);
  EXPECT_EQ("", ReadHostFile(m.c() + "/h.txt"));
  // The overwrite keeps the file hidden.
  EXPECT_NE(0u, GetFileAttributesW(L"C:\\h.txt") & hidden);
  handle = CreateFileW(L"C:\\hs.txt", GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING, hidden | system, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, handle);
  CloseHandle(handle);
  EXPECT_EQ("", ReadHostFile(m.c() + "/hs.txt"));
  // Opening one for writing overwrites nothing.
  for (DWORD disposition : {static_cast<DWORD>(OPEN_EXISTING), static_cast<DWORD>(OPEN_ALWAYS)}) {
    // Opening without truncation needs no flags, even on a system file.
    handle = CreateFileW(L"C:\\s.txt", GENERIC_WRITE, 0, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(INVALID_HANDLE_VALUE, handle);
    CloseHandle(handle);
  }

  // Copies: never over a hidden target, nor over a system one from a plain
  // source; a system source may replace a system file.
  for (const auto& file : files) {
    const wchar_t* target = file.path;
    EXPECT_FALSE(CopyFileW(L"C:\\src.txt", target, FALSE)) << file.name;
    // Overwriting fails with ERROR_ACCESS_DENIED, while fail-if-exists gives ERROR_FILE_EXISTS, so
    // the existence check comes first.
    EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), GetLastError());
    EXPECT_FALSE(CopyFileW(L"C:\\src.txt", target, TRUE));
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_EXISTS), GetLastError());
  }
  EXPECT_EQ("old", ReadHostFile(m.c() + "/s.txt"));
  ASSERT_TRUE(CopyFileW(L"C:\\src.txt", L"C:\\sys-src.txt", TRUE));
  ASSERT_TRUE(SetFileAttributesW(L"C:\\sys-src.txt", system));
  // A source marked system may replace the system-only s.txt.
  EXPECT_TRUE(CopyFileW(L"C:\\sys-src.txt", L"C:\\s.txt", FALSE));
  EXPECT_EQ("new", ReadHostFile(m.c() + "/s.txt"));
  // hs.txt is also hidden, so even a system source cannot replace it.
  EXPECT_FALSE(CopyFileW(L"C:\\sys-src.txt", L"C:\\hs.txt", FALSE));
  // A copy to a new name carries the flags.
  EXPECT_TRUE(CopyFileW(L"C:\\hs.txt", L"C:\\hs-copy.txt", TRUE));
  // A copy to a new name keeps both flags.
  EXPECT_EQ(hidden | system, GetFileAttributesW(L"C:\\hs-copy.txt") & (hidden | system));
  // A hidden target stays even when the source has its flags.
  EXPECT_FALSE(CopyFileW(L"C:\\hs-copy.txt", L"C:\\hs.txt", FALSE));
  // Even a source with both flags cannot be copied over the hidden hs.txt.
  EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), GetLastError());

  // Onto another drive a move is a copy, refused where a copy would be.
  MakeHostDirs(m.dir() + "/d");
  WriteHostFile(m.dir() + "/d/h.txt", "old");
  ASSERT_TRUE(SetFileAttributesW(L"D:\\h.txt", hidden));
  // Onto D: the move becomes a copy, and the hidden target refuses it as a copy would.
  EXPECT_FALSE(MoveFileExW(L"C:\\hs-copy.txt", L"D:\\h.txt", MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED));
  EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), GetLastError());
  EXPECT_EQ("old", ReadHostFile(m.dir() + "/d/h.txt"));
  ASSERT_TRUE(SetFileAttributesW(L"D:\\h.txt", system));
  // With the target system-only and a source that has the system flag, the move succeeds; the
  // target takes the source's flags.
  EXPECT_TRUE(MoveFileExW(L"C:\\hs-copy.txt", L"D:\\h.txt", MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED));
  EXPECT_EQ(hidden | system, GetFileAttributesW(L"D:\\h.txt") & (hidden | system));
  // The move consumed hs-copy.txt, so it is made again for the deletions at the end.
  ASSERT_TRUE(CopyFileW(L"C:\\hs.txt", L"C:\\hs-copy.txt", TRUE));

  // A rename replaces them, and they can be deleted.
  EXPECT_TRUE(MoveFileExW(L"C:\\src.txt", L"C:\\hs.txt", MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ("new", ReadHostFile(m.c() + "/hs.txt"));
  // A rename gives the target the source's attributes; src.txt had neither flag.
  EXPECT_EQ(0u, GetFileAttributesW(L"C:\\hs.txt") & (hidden | system));
  EXPECT_TRUE(MoveFileExW(L"C:\\hs.txt", L"C:\\h.txt", MOVEFILE_REPLACE_EXISTING));
  // Deleting needs no flags, even for hidden or system files.
  for (const wchar_t* path : {L"C:\\h.txt", L"C:\\s.txt", L"C:\\hs-copy.txt"}) EXPECT_TRUE(DeleteFileW(path));
}

TEST(FileApi, CopyMoveDeleteAndDirectories) {
  TempMachine m;
  WriteHostFile(m.c() + "/a/one.txt", "1");
  WriteHostFile(m.c() + "/a/two.txt", "2");
  // Fail-if-exists refuses an existing target; overwrite allowed replaces it.
  EXPECT_FALSE(CopyFileW(L"C:\\a\\one.txt", L"C:\\a\\two.txt", TRUE));
  EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_EXISTS), GetLastError());
  EXPECT_TRUE(CopyFileW(L"C:\\a\\one.txt", L"C:\\a\\two.txt", FALSE));
  EXPECT_EQ("1", ReadHostFile(m.c() + "/a/two.txt"));
  EXPECT_FALSE(CopyFileW(L"C:\\a\\none.txt", L"C:\\a\\x.txt", FALSE));
  EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), GetLastError());

  // A copied program can still be started.
  WriteHostFile(m.c() + "/a/tool.exe", "#!/bin/sh\n");
  // The execute bit on the host file marks a program.
  ASSERT_EQ(0, chmod((m.c() + "/a/tool.exe").c_str(), 0755));
  ASSERT_TRUE(CopyFileW(L"C:\\a\\tool.exe", L"C:\\a\\copy.exe", TRUE));
  // A copy keeps the execute bit, and a copy of a plain file does not gain it.
  EXPECT_EQ(0, access((m.c() + "/a/copy.exe").c_str(), X_OK));
  EXPECT_TRUE(CopyFileW(L"C:\\a\\one.txt", L"C:\\a\\plain.txt", TRUE));
  EXPECT_NE(0, access((m.c() + "/a/plain.txt").c_str(), X_OK));
  for (const wchar_t* name : {L"C:\\a\\tool.exe", L"C:\\a\\copy.exe", L"C:\\a\\plain.txt"})
    EXPECT_TRUE(DeleteFileW(name));

  // TWO.txt matches two.txt regardless of case, so the move finds an existing target and the
  // source stays.
  EXPECT_FALSE(MoveFileW(L"C:\\a\\one.txt", L"C:\\a\\TWO.txt"));
  EXPECT_EQ(static_cast<DWORD>(ERROR_ALREADY_EXISTS), GetLastError());
  EXPECT_TRUE(HostExists(m.c() + "/a/one.txt"));
  ASSERT_TRUE(CreateDirectoryW(L"C:\\b", nullptr));
  // Folders also match regardless of case.
  EXPECT_FALSE(CreateDirectoryW(L"C:\\B", nullptr));
  EXPECT_EQ(static_cast<DWORD>(ERROR_ALREADY_EXISTS), GetLastError());
  // CreateDirectoryW does not make missing parents.
  EXPECT_FALSE(CreateDirectoryW(L"C:\\x\\y", nullptr));
  EXPECT_EQ(static_cast<DWORD>(ERROR_PATH_NOT_FOUND), GetLastError());
  EXPECT_TRUE(MoveFileW(L"C:\\a\\one.txt", L"C:\\b\\one.txt"));
  EXPECT_FALSE(HostExists(m.c() + "/a/one.txt"));
  EXPECT_EQ("1", ReadHostFile(m.c() + "/b/one.txt"));
  EXPECT_FALSE(MoveFileW(L"C:\\b\\one.txt", L"C:\\missing\\one.txt"));
  EXPECT_EQ(static_cast<DWORD>(ERROR_PATH_NOT_FOUND), GetLastError());
  // Only the case changes: the same entry takes the new spelling.
  EXPECT_TRUE(MoveFileW(L"C:\\b\\one.txt", L"C:\\b\\ONE.txt"));
  // A move that changes only the case renames the same entry on the host.
  EXPECT_TRUE(HostExists(m.c() + "/b/ONE.txt"));
  // one.txt matches ONE.txt; the host entry keeps the spelling ONE.txt and takes two.txt's
  // content, which was "1" since the earlier copy.
  EXPECT_TRUE(MoveFileExW(L"C:\\a\\two.txt", L"C:\\b\\one.txt", MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ("1", ReadHostFile(m.c() + "/b/ONE.txt"));
  // Directories move with their contents.
  EXPECT_TRUE(MoveFileW(L"C:\\b", L"C:\\a\\b"));
  // A folder moves with everything inside it.
  EXPECT_TRUE(HostExists(m.c() + "/a/b/ONE.txt"));

  EXPECT_FALSE(RemoveDirectoryW(L"C:\\a"));
  // A folder that is not empty cannot be removed.
  EXPECT_EQ(static_cast<DWORD>(ERROR_DIR_NOT_EMPTY), GetLastError());
  EXPECT_FALSE(DeleteFileW(L"C:\\a\\b"));
  // DeleteFileW refuses a folder, and RemoveDirectoryW refuses a file with ERROR_DIRECTORY.
  EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), GetLastError());
  EXPECT_FALSE(RemoveDirectoryW(L"C:\\a\\b\\one.txt"));
  EXPECT_EQ(static_cast<DWORD>(ERROR_DIRECTORY), GetLastError());
  EXPECT_TRUE(DeleteFileW(L"C:\\a\\b\\one.txt"));
  // A second delete of the same file finds nothing.
  EXPECT_FALSE(DeleteFileW(L"C:\\a\\b\\one.txt"));
  EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), GetLastError());
  EXPECT_TRUE(RemoveDirectoryW(L"C:\\a\\b"));
  EXPECT_TRUE(RemoveDirectoryW(L"C:\\a"));
  EXPECT_FALSE(HostExists(m.c() + "/a"));
}

TEST(FileApi, FileTimesRoundTrip) {
  TempMachine m;
  WriteHostFile(m.c() + "/t.txt", "t");
  // The fields are year, month, day of week, day, hour, minute, second and milliseconds; 500 ms
  // becomes 500000000 ns on the host.
  SYSTEMTIME when = {2021, 3, 0, 14, 15, 9, 26, 500};
  FILETIME ft;
  ASSERT_TRUE(SystemTimeToFileTime(&when, &ft));
  HANDLE file = CreateFileW(L"C:\\t.txt", GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, file);
  FILETIME accessBefore;
  ASSERT_TRUE(GetFileTime(file, nullptr, &accessBefore, nullptr));
  // Only the last-write time is set; the null creation and access arguments leave those times as
  // they were.
  ASSERT_TRUE(SetFileTime(file, nullptr, nullptr, &ft));
  FILETIME write, access;
  ASSERT_TRUE(GetFileTime(file, nullptr, &access, &write));
  CloseHandle(file);
  EXPECT_EQ(ft.dwLowDateTime, write.dwLowDateTime);
  EXPECT_EQ(ft.dwHighDateTime, write.dwHighDateTime);
  // The access time is unchanged.
  EXPECT_EQ(accessBefore.dwLowDateTime, access.dwLowDateTime);  // untouched

  struct stat st{};
  ASSERT_EQ(0, stat((m.c() + "/t.txt").c_str(), &st));
  struct tm tm{};
  // The host mtime is read as UTC, so it should show 15 hours with no time-zone shift.
  gmtime_r(&st.st_mtime, &tm);
  EXPECT_EQ(2021, tm.tm_year + 1900);
  EXPECT_EQ(15, tm.tm_hour);
  EXPECT_EQ(500000000L, st.st_mtim.tv_nsec);
}

TEST(FileApi, PathLimitsAtTheirBoundaries) {
  TempMachine m;
  std::wstring folder;
  const std::string hostFolder = MakeLongestFolder(m, &folder);
  ASSERT_TRUE(HostExists(hostFolder));
  // A folder of 249 characters, or more, needs the prefix.
  for (const std::wstring& over : {L"C:\\" + std::wstring(246, L'e'), folder + L"\\" + std::wstring(20, L'e')}) {
    EXPECT_FALSE(CreateDirectoryW(over.c_str(), nullptr));
    // An over-long folder gives ERROR_FILENAME_EXCED_RANGE, and the prefix lets the same path
    // through.
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE), GetLastError());
    EXPECT_TRUE(CreateDirectoryW(Literal(over).c_str(), nullptr));
  }
  EXPECT_TRUE(HostExists(m.c() + "/" + std::string(246, 'e')));
  EXPECT_TRUE(HostExists(hostFolder + "/" + std::string(20, 'e')));

  // A file of 259 characters in it is made; one of 260 is not.
  const std::wstring file259 = folder + L"\\" + std::wstring(10, L'f');
  // 248 + 1 + 10 = 259 characters.
  EXPECT_TRUE(Touch(file259));
  EXPECT_TRUE(HostExists(hostFolder + "/" + std::string(10, 'f')));
  EXPECT_FALSE(Touch(file259 + L"g"));
  // One more character makes 260, and a file path that long fails with ERROR_PATH_NOT_FOUND rather
  // than a range error.
  EXPECT_EQ(static_cast<DWORD>(ERROR_PATH_NOT_FOUND), GetLastError());
  EXPECT_FALSE(HostExists(hostFolder + "/" + std::string(10, 'f') + "g"));
  EXPECT_TRUE(Touch(Literal(file259 + L"g")));

  // An ANSI name is read into MAX_PATH characters and its terminator first,
  // prefix or not.
  const std::string ansi259(file259.begin(), file259.end());
  const std::string literal260 = "\\\\?\\" + std::string(folder.begin(), folder.end()) + "\\ansi260";
  // 4 prefix characters + 248 + 1 + 7 = 260, which with its terminator just fits the ANSI buffer.
  ASSERT_EQ(260u, literal260.size());
  HANDLE file = CreateFileA(literal260.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, file);
  CloseHandle(file);
  EXPECT_EQ(INVALID_HANDLE_VALUE, CreateFileA((literal260 + "i").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                              FILE_ATTRIBUTE_NORMAL, nullptr));
  // 261 characters do not fit, even with the prefix.
  EXPECT_EQ(static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE), GetLastError());
  // The plain 259-character name, given in ANSI, reaches the file made through the wide call.
  file = CreateFileA(ansi259.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, file);
  CloseHandle(file);
}

TEST(FileApi, EveryPathCallTakesALongPathOnlyWithThePrefix) {
  TempMachine m;
  std::wstring folder;
  const std::string hostFolder = MakeLongestFolder(m, &folder);
  const std::wstring name = folder + L"\\" + std::wstring(20, L'n');  // 269 characters
  const std::wstring other = folder + L"\\" + std::wstring(20, L'o');
  const std::wstring dir = folder + L"\\" + std::wstring(20, L'd');
  WriteHostFile(m.c() + "/short.txt", "s");
  const std::wstring shortFile = L"C:\\short.txt";
  // Gives the same path with or without the prefix, so each call can be checked both ways.
  const auto as = [](bool literal, const std::wstring& path) { return literal ? Literal(path) : path; };
  // The call fails on the plain paths with ERROR_PATH_NOT_FOUND and
  // succeeds on the same paths prefixed.
  const auto check = [&](const char* what, const std::function<bool(bool)>& call,
                         DWORD error = ERROR_PATH_NOT_FOUND) {
    // Each check needs the plain call to fail with the expected error and the prefixed call to
    // succeed.
    SetLastError(0);
    EXPECT_FALSE(call(false)) << what;
    EXPECT_EQ(error, GetLastError()) << what;
    EXPECT_TRUE(call(true)) << what;
  };
  // The plain Touch must fail before the prefixed one creates the file; every later check relies
  // on that file existing.
  check("CreateFileW", [&](bool l) { return Touch(as(l, name)); });
  check("GetFileAttributesW",
        [&](bool l) { return GetFileAttributesW(as(l, name).c_str()) == FILE_ATTRIBUTE_ARCHIVE; });
  check("SetFileAttributesW",
        [&](bool l) { return SetFileAttributesW(as(l, name).c_str(), FILE_ATTRIBUTE_READONLY) != FALSE; });
  check("PathFileExistsW", [&](bool l) { return PathFileExistsW(as(l, name).c_str()) != FALSE; });
  // Clears the read-only flag that the previous check set through the prefix.
  EXPECT_TRUE(SetFileAttributesW(Literal(name).c_str(), FILE_ATTRIBUTE_NORMAL));
  // Fail-if-exists means C:\copy.txt exists only after the prefixed call; the MoveFileW check then
  // moves it away.
  check("CopyFileW from", [&](bool l) { return CopyFileW(as(l, name).c_str(), L"C:\\copy.txt", TRUE) != FALSE; });
  check("CopyFileW to", [&](bool l) { return CopyFileW(shortFile.c_str(), as(l, other).c_str(), TRUE) != FALSE; });
  EXPECT_EQ("s", ReadHostFile(hostFolder + "/" + std::string(20, 'o')));
  check("MoveFileW to", [&](bool l) { return MoveFileW(L"C:\\copy.txt", as(l, name + L"2").c_str()) != FALSE; });
  check("MoveFileExW from", [&](bool l) {
    return MoveFileExW(as(l, name + L"2").c_str(), L"C:\\back.txt", MOVEFILE_REPLACE_EXISTING) != FALSE;
  });
  check("DeleteFileW", [&](bool l) { return DeleteFileW(as(l, other).c_str()) != FALSE; });
  // For a folder the plain call reports ERROR_FILENAME_EXCED_RANGE instead of
  // ERROR_PATH_NOT_FOUND.
  check("CreateDirectoryW", [&](bool l) { return CreateDirectoryW(as(l, dir).c_str(), nullptr) != FALSE; },
        ERROR_FILENAME_EXCED_RANGE);
  check("RemoveDirectoryW", [&](bool l) { return RemoveDirectoryW(as(l, dir).c_str()) != FALSE; });
  // The checks leave the long file name, take away other and dir, and end with C:\back.txt from
  // the move out.
  EXPECT_FALSE(HostExists(hostFolder + "/" + std::string(20, 'd')));
  EXPECT_TRUE(HostExists(hostFolder + "/" + std::string(20, 'n')));
  EXPECT_TRUE(HostExists(m.c() + "/back.txt"));
}

TEST(FileApi, PrefixedNamesKeepTrailingDotsThroughMovesAndCopies) {
  TempMachine m;
  MakeHostDirs(m.dir() + "/d");
  std::wstring folder;
  const std::string hostFolder = MakeLongestFolder(m, &folder);
  // Through the prefix the name keeps its trailing dot and space.
  const std::wstring dotted = Literal(folder + L"\\" + std::wstring(20, L'n') + L". ");
  HANDLE file = Open(dotted, GENERIC_WRITE, 0, CREATE_NEW);
  ASSERT_NE(INVALID_HANDLE_VALUE, file);
  DWORD done = 0;
  EXPECT_TRUE(WriteFile(file, "dot", 3, &done, nullptr));
  CloseHandle(file);
  EXPECT_EQ("dot", ReadHostFile(hostFolder + "/" + std::string(20, 'n') + ". "));
  // Without the prefix the name loses its dot: another file.
  WriteHostFile(m.c() + "/x.", "x");
  // Without the prefix "C:\x." loses its dot and looks for C:\x, which does not exist.
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(L"C:\\x."));
  EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), GetLastError());
  EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(L"\\\\?\\C:\\x."));

  // A change of case alone keeps the dots too.
  EXPECT_TRUE(MoveFileW(L"\\\\?\\C:\\x.", L"\\\\?\\C:\\X."));
  // A move through the prefix that changes only the case keeps the trailing dot.
  EXPECT_EQ("x", ReadHostFile(m.c() + "/X."));
  // So does a plain path's name followed by a separator, blanks and all.
  WriteHostFile(m.c() + "/b /in.txt", "b");
  // A name with a trailing blank followed by a separator keeps the blank in both spellings.
  EXPECT_TRUE(MoveFileW(L"C:\\b \\", L"C:\\B \\"));
  EXPECT_EQ("b", ReadHostFile(m.c() + "/B /in.txt"));
  // Between drives the move copies the file under its own name, whatever
  // its length.
  const std::wstring target = L"\\\\?\\D:\\" + std::wstring(245, L'd') + L"\\" + std::wstring(20, L't') + L".";
  MakeHostDirs(m.dir() + "/d/" + std::string(245, 'd'));
  // Between drives the long prefixed source is copied to a target that ends in a dot, and the dot
  // stays.
  ASSERT_TRUE(MoveFileW(dotted.c_str(), target.c_str()));
  EXPECT_EQ("dot", ReadHostFile(m.dir() + "/d/" + std::string(245, 'd') + "/" + std::string(20, 't') + "."));
  // After the copy between drives, the source is removed.
  EXPECT_FALSE(HostExists(hostFolder + "/" + std::string(20, 'n') + ". "));
}
