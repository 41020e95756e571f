#pragma once

// Opening media files for reading. Include only from .cpp files of platform/.

#include <QString>

namespace morvex::media {

// Opens a media file read-only (close-on-exec, blocking reads) and returns its descriptor, or -errno.
// Only a regular file, after following symbolic links, is accepted (-EINVAL otherwise): a FIFO or a
// device would block in open() or in the first read, where no cancellation reaches. The open itself
// does not wait (O_NONBLOCK) and the type is checked on the opened file, so a path swapped in between
// cannot slip past. The caller reports a failure in its own library's terms.
int openRegularFile(const QString& path);

}  // namespace morvex::media
