#pragma once
// The run-time file layer the player is written against: integer handles,
// -1 for failure, and share modes that really exclude (flock based).

#include <cstdint>
#include <string>

namespace platform {

using FileHandle = int;
constexpr FileHandle kNoFile = -1;

enum class Share {
    None,  // exclusive: no other handle may hold the file
    ReadWrite,  // others may read and write it too
};

// Opens an existing file read-only.
FileHandle FileOpenRead(const std::string& path, Share share);
// Opens an existing file for reading and writing.
FileHandle FileOpenReadWrite(const std::string& path, Share share);
// Creates the file, or empties an existing one, read-write and unshared.
// An existing file held by another handle is left untouched and -1 returned.
FileHandle FileCreate(const std::string& path);

enum class SeekFrom { Begin, Current, End };
// Returns the new position, or -1.
std::int64_t FileSeek(FileHandle h, std::int64_t offset, SeekFrom from);
// Both return the number of bytes moved, or -1. A short count is no failure.
std::int64_t FileRead(FileHandle h, void* buffer, std::size_t count);
std::int64_t FileWrite(FileHandle h, const void* buffer, std::size_t count);
// Writes all `count` bytes, continuing after short writes; false on an error.
bool FileWriteAll(FileHandle h, const void* buffer, std::size_t count);
bool FileTruncate(FileHandle h, std::int64_t length);
bool FileSync(FileHandle h);
void FileClose(FileHandle h);

// True for a regular file (a folder of that name does not count).
bool FileExists(const std::string& path);
// Fails when `to` exists; never overwrites.
bool CopyFileNoOverwrite(const std::string& from, const std::string& to);
// Fails while any of our handles (or another program's lock) holds the file.
bool DeleteFile(const std::string& path);
bool CreateDirectory(const std::string& path);
std::string CurrentDirectory();

}  // namespace platform
