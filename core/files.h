#pragma once
// The run-time file layer the player is written against: integer handles,
// -1 for failure, and share modes that really exclude (flock based).

#include <cstdint>
#include <string>

namespace core {

using FileHandle = int;
constexpr FileHandle kNoFile = -1;

enum class Share {
    None,  // exclusive: no other handle may hold the file
    ReadWrite,  // others may read and write it too
};

// Every open gives a regular file or -1: a pipe, a device or a folder at the
// name is refused without blocking on it.

// Opens an existing file read-only; a link to one is followed. A lock the
// file system can't give (NFS's exclusive one, or none at all) is no reason
// to refuse a file only read: it is then held shared, or not locked.
FileHandle FileOpenRead(const std::string& path, Share share);
// Opens an existing file for reading and writing; a link at the name is refused.
FileHandle FileOpenReadWrite(const std::string& path, Share share);
// Creates the file, or empties an existing one, read-write and unshared; a
// link at the name, dangling or not, is refused. An existing file held by
// another handle is left untouched and -1 returned.
FileHandle FileCreate(const std::string& path);

enum class SeekFrom { Begin, Current, End };
// Returns the new position, or -1.
std::int64_t FileSeek(FileHandle h, std::int64_t offset, SeekFrom from);
// Both return the number of bytes moved, or -1. A short count is no failure.
std::int64_t FileRead(FileHandle h, void* buffer, std::size_t count);
std::int64_t FileWrite(FileHandle h, const void* buffer, std::size_t count);
// Reads until `count` bytes or the end of the file; returns the bytes read,
// or -1 on an error.
std::int64_t FileReadAll(FileHandle h, void* buffer, std::size_t count);
// Writes all `count` bytes, continuing after short writes; false on an error.
bool FileWriteAll(FileHandle h, const void* buffer, std::size_t count);
bool FileTruncate(FileHandle h, std::int64_t length);
bool FileSync(FileHandle h);
void FileClose(FileHandle h);

// True for a regular file (a folder of that name does not count).
bool FileExists(const std::string& path);
// Writes `size` bytes into a new file `path`; fails when the name exists, as
// anything (a link included), and leaves no half-written file behind.
bool WriteNewFile(const std::string& path, const void* data, std::size_t size);
// Deletes a regular file; fails for anything else, and while any of our
// handles (or another program's lock) holds it.
bool DeleteFile(const std::string& path);
bool CreateDirectory(const std::string& path);
// `name` when `folder` (ending in a separator, or "" for the current one)
// holds it; otherwise the entry whose name equals it ignoring case (the
// smallest such name), or `name` when none does.
std::string NameInFolder(const std::string& folder, const std::string& name);
// Flushes the folder holding `path`, so a rename into it is on the disk.
bool SyncFolderOf(const std::string& path);
// Empty when the current folder can't be known (it was removed).
std::string CurrentDirectory();

// For tools that only look: opens a regular file read-only without any lock,
// so a recording held by the player or the device can still be read.
FileHandle FileOpenReadUnlocked(const std::string& path);
// Reads up to `count` bytes at `offset` without moving the handle's position,
// so threads can share a handle; returns the bytes read (short at the end of
// the file), or -1 on an error.
std::int64_t FileReadAt(FileHandle h, void* buffer, std::size_t count, std::int64_t offset);
// The file's size in bytes, or -1.
std::int64_t FileSize(FileHandle h);
// Creates a new regular file for writing; fails with errno EEXIST when
// anything, a link included, already has the name.
FileHandle FileCreateNew(const std::string& path);
// Where a result of several steps is made before it gets `target`'s name:
// beside it, visible and saying what it is ("NAME.part-XXXXXX"), within a
// folder entry's 255 bytes however long NAME is (NAME's copy is shortened).
inline constexpr std::size_t kPartRandomChars = 6;
inline constexpr std::size_t kMaxPartBaseBytes = 255 - 6 - kPartRandomChars;  // ".part-" and the random part
std::string PartStem(const std::string& target);
// Creates such a file, new and never through a link, and sets `path` to its name.
FileHandle FileCreatePart(const std::string& target, std::string& path);
// The same, `target` and `path` relative to the open folder `folder`.
FileHandle FileCreatePartAt(int folder, const std::string& target, std::string& path);
// Renames a file to a name that must still be free: an existing `to`, a link
// included, is never replaced. Where the file system refuses both the
// no-replace flag and hard links, the name is first claimed by a new empty
// file and the result moved over it. On failure `from` is left as it was.
bool FileRenameNoReplace(const std::string& from, const std::string& to);

// Asked, from a signal handler or another thread, to stop: the read loops
// then give up (errno EINTR) instead of retrying. A process told to stop
// ends; ClearStop is for a work that starts afresh in the same process.
void RequestStop();
bool StopRequested();
void ClearStop();

}  // namespace core
