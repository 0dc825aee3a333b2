// Paths and directory trees: existence tests, splitting paths, creating a
// directory with its parents, listing and deleting whole trees. Paths use
// backslashes; nothing here throws or keeps state.
#pragma once
#include <list>
#include <string>

#include <windows.h>

// Closes the search handle held in *handle when the guard goes away, so a
// search is closed on every path out of a function.
class FindHandleGuard {
 public:
  explicit FindHandleGuard(HANDLE* handle) : handle_(handle) {}
  ~FindHandleGuard();
  FindHandleGuard(const FindHandleGuard&) = delete;
  FindHandleGuard& operator=(const FindHandleGuard&) = delete;

 private:
  HANDLE* handle_;
};

// The longest folder path CreateDirectoryW takes without the \\?\ prefix:
// MAX_PATH less room for an 8.3 name. A file's path must stay below MAX_PATH.
const size_t kMaxFolderPath = MAX_PATH - 12;

// path as the file calls take it at any length: as it is while every call
// takes it (kMaxFolderPath characters or less), else in its \\?\X:\ or
// \\?\UNC\server\share\ form, read as the system reads a path without the
// prefix: "/" as "\", "." and ".." resolved, doubled separators dropped, a
// name followed by a separator less one trailing period (a name of periods
// only, "...", kept), the last name less all its trailing periods and
// blanks, a trailing backslash kept. Empty for a long relative path, which
// no call takes. Every helper here forms its calls with it, so none drops an
// entry for its length.
std::wstring ExtendedPath(const std::wstring& path);
// Whether a file or folder at path can be opened by any program, which
// passes paths as they are: a file's path below MAX_PATH, a folder's no
// longer than kMaxFolderPath.
bool FitsFilePath(const std::wstring& path);
bool FitsFolderPath(const std::wstring& path);

// The path exists and is not a directory.
bool FileExists(const std::wstring& path);
// Clears the read-only flag of a file or folder. A link is left alone: its
// flag is its own, and changing it must never reach what it leads to.
void ClearReadOnly(const std::wstring& path);
// The path, less one trailing backslash, exists and is a directory (a drive
// root has no entry of its own and is reported missing).
bool DirectoryExists(const std::wstring& path);
// Up to and including the last backslash; "name" gives "name\".
std::wstring GetParentDirectory(const std::wstring& path);
// After the last backslash, else after the last slash, else the whole path.
std::wstring GetFileName(const std::wstring& path);
// True when the directory (or a file of that name) exists afterwards, at any
// depth. Each folder it made is appended to *made (when given), parents
// first.
bool CreateDirectories(const std::wstring& path, std::list<std::wstring>* made = nullptr);
// The search entry is a real sub-directory of dir (not "." or "..", not a
// junction or directory link).
bool IsChildDirectory(const std::wstring& dir, const WIN32_FIND_DATAW& entry);
// The walks list paths at any depth, as the caller spelled dir. Each is false
// when a folder of the tree could not be searched to its end (a search that
// broke off, or a path no call takes: ERROR_FILENAME_EXCED_RANGE): what it
// holds is then missing from the list, and the last error is that folder's.
// Appends every directory below dir, depth first, each before its children.
// A directory link is appended but never entered; a dir that is itself a
// link adds nothing.
bool CollectSubdirectories(const std::wstring& dir, std::list<std::wstring>& list);
// dir with a trailing backslash, then every directory below it; empty when
// dir does not exist. Remove directories from the end of the list. *whole
// (when given) says whether the walk listed everything: false too for a dir
// that could not be looked up.
std::list<std::wstring> ListDirectoryTree(const std::wstring& dir, bool* whole = nullptr);
// Appends every file below dir matching pattern, depth first, file links
// included; links to directories are not entered, nor is a dir that is
// itself a link.
bool CollectFiles(const std::wstring& dir, std::list<std::wstring>& list, const std::wstring& pattern);
// ListDirectoryTree's list into dirs and CollectFiles's with "*.*" into
// files, in one walk of the tree; true for a dir that does not exist, false
// for one that could not be looked up.
bool CollectTree(const std::wstring& dir, std::list<std::wstring>& dirs, std::list<std::wstring>& files);
// No entry whose name does not begin with "."; a missing directory (a file
// in its place too) is empty, one that could not be searched to its end is
// not.
bool IsDirectoryEmpty(const std::wstring& dir);
// The whole content of a file (others may go on writing it); false when it
// cannot be opened.
bool ReadWholeFile(const std::wstring& path, std::string* bytes);
// Writes what the system still caches of a file to the disk, so that it
// survives a power cut. A read-only file is opened for it with its flag
// cleared for the moment. False when it cannot be opened or flushed.
bool FlushFileToDisk(const std::wstring& path);
// Moves the file from over the file to (MOVEFILE_REPLACE_EXISTING), as the
// owner of to: its read-only flag does not keep the move out, and comes back
// when the move fails. A program that has to open without sharing deletion
// holds the move off; it is tried again for about a second while the
// system answers with a sharing violation or an access denial. False with
// the last error of the last try. On the same volume it is one rename, and
// from must be on the disk already for to to be whole after a power cut.
// Onto another volume from is copied beside to as "<to>.korva-part" (a part
// a killed run left is replaced; its path may pass MAX_PATH), flushed to the
// disk, renamed over to and then deleted: to is never cut short, and a
// failure leaves from and to as they were. The flags of from go with it
// either way.
bool ReplaceFileRetrying(const std::wstring& from, const std::wstring& to);
// Deletes a file the same way: its read-only flag cleared (and set again
// when the file stays), tried again for about a second while it is held.
bool DeleteFileRetrying(const std::wstring& path);
// Deletes the part that a ReplaceFileRetrying onto another volume, cut off
// by a power cut or a kill, left beside path, whatever its flags. True when
// no part is there afterwards.
bool DeleteReplacementPart(const std::wstring& path);
// File name without its extension.
std::wstring GetFileStem(const std::wstring& path);
// name without its extension (a leading "." is no extension), then suffix.
std::wstring ReplaceExtension(const std::wstring& name, const std::wstring& suffix);
// Deletes every file and directory below dir and dir itself; what cannot be
// deleted (a read-only or open file) stays with its parent directories.
// Links are removed themselves; what they lead to is never touched.
void DeleteDirectoryTree(const std::wstring& dir);
// Deletes dir whole, as a folder of our own that nothing may keep: read-only
// flags of its files and folders are cleared first. Links are removed
// themselves, never followed or changed, and a dir that is itself a link
// only loses the link. True when nothing of dir is left (a missing dir
// too); what is in use stays, and a dir that could not be looked up counts
// as left.
bool DeleteWholeTree(const std::wstring& dir);
