#pragma once

// Opening media files for reading. Include only from .cpp files of platform/.

#include <QString>

#include <array>
#include <cstdint>
#include <optional>

namespace morvex::media {

// Opens a media file read-only (close-on-exec, blocking reads) and returns its descriptor, or -errno.
// Only a regular file, after following symbolic links, is accepted (-EINVAL otherwise): a FIFO or a
// device would block in open() or in the first read, where no cancellation reaches. The open itself
// does not wait (O_NONBLOCK) and the type is checked on the opened file, so a path swapped in between
// cannot slip past. The caller reports a failure in its own library's terms.
int openRegularFile(const QString& path);

// Which file, in which version, an open descriptor reads: device, inode, size, modification and change
// times. Another file, or the same one written again, has another version.
using FileVersion = std::array<std::int64_t, 7>;
std::optional<FileVersion> versionOf(int fd);

}  // namespace morvex::media
