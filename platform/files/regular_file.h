#pragma once

#include "platform/core/error.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

namespace morvex::files {

// Reads a regular file (symbolic links followed) of at most `limit` bytes. Nothing larger is read into
// memory: a size above the limit, by the file's own record or by what a read finds, gives nullopt after
// at most limit + 1 bytes were read. A folder fails with EISDIR, any other item that is no regular file
// (a FIFO, a device, a socket) with EINVAL, without waiting on it; every failure is a "POSIX"
// PlatformError with errno and the path.
std::optional<QByteArray> readRegularFile(const QString& path, std::int64_t limit);

// A regular file (symbolic links followed) opened for reading piece by piece, so that a reader can
// take it in without holding all of it. Opening checks as readRegularFile does: a folder fails with
// EISDIR, any other item that is no regular file with EINVAL, without waiting on it; every failure is
// a "POSIX" PlatformError with errno and the path.
class RegularFileReader {
 public:
  explicit RegularFileReader(const QString& path);
  ~RegularFileReader();
  RegularFileReader(const RegularFileReader&) = delete;
  RegularFileReader& operator=(const RegularFileReader&) = delete;

  // The size the file records when opened; it may be stale, so a reader bounds what it reads too.
  std::int64_t recordedSize() const { return recordedSize_; }
  // Up to `size` bytes into `buffer`: how many were read, 0 at the end of the file.
  std::int64_t read(char* buffer, std::int64_t size);
  // The whole file again from its first byte, from this same opened file whatever the path names by
  // now, and apart from what read() has taken: nullopt when it holds more than `limit` bytes, found
  // after at most limit + 1 bytes were read.
  std::optional<QByteArray> readWhole(std::int64_t limit);
  // The failure a reader reports when the bytes of the file are not those it read before.
  PlatformError changedWhileRead() const;

 private:
  QString path_;
  int fd_ = -1;
  std::int64_t recordedSize_ = 0;
};

// True when the path names a regular file, symbolic links followed. Asks without opening, so a FIFO
// is never waited on.
bool isRegularFile(const QString& path);

// Writes a file for the user whole or not at all: the bytes go to a new file of a short name of its own
// in the folder of the file written, reach the disk, and only then take that file's place (a symbolic
// link to a file writes that file, keeping its mode; a dangling link is replaced). Every
// failure (a full disk, the file-size limit) throws a "POSIX" PlatformError with errno and the path,
// and leaves the old file as it was and nothing beside it.
void writeFileAtomically(const QString& path, const QByteArray& bytes);

}  // namespace morvex::files
