#pragma once

#include <QString>

namespace morvex::files {

// The temporary files of the preview, which can be copies of GBs.
//
// They live in the user's private folder QDir::tempPath() + "/<deliverable>-<uid>/" (made with mode
// 0700; refused unless it is a real directory owned by the user with exactly that mode, since another
// local user could otherwise pre-create it or point it elsewhere and read or replace the copies). Inside
// it each process has a folder of its own holding a lock file that the process keeps locked (flock)
// while it runs: a start-up removes only the folders whose lock it can take, so two instances, also in
// different process namespaces, never delete each other's files.
//
// One owner for the whole process knows every file that exists: a file is created and registered under
// the same lock that the exit path takes, and the exit path deletes them all without waiting for the
// job that writes them.

// This process's own folder, with a trailing "/". Made on first use, and again when it was removed or
// the system's temporary folder changed; both folders get mode 0700 whatever the umask. Throws a
// "POSIX" PlatformError that says what is wrong with the user's folder, or that TMPDIR names no folder.
QString temporaryFolder();

// Creates a new file (O_EXCL, mode 0600) and registers it. Refused once the process is ending. Returns
// the open descriptor, which the caller closes; throws a "POSIX" PlatformError.
int createTemporaryFile(const QString& path);

// Deletes a temporary file and forgets it; a file that cannot be deleted is ignored.
void removeTemporaryFile(const QString& path);

// At start: deletes what processes of this deliverable that are gone left behind: the folders whose
// lock (or new lock) can be taken, whole, and empty folders without a lock. Does nothing when the
// system's temporary folder or the user's folder is missing, or the user's folder is not private.
void removeAbandonedTemporaryFolders();

// The exit step: deletes every registered file and this process's folders, and refuses every later
// creation. A job still writing goes on writing into a file that no longer has a name.
void removeAllTemporaryFiles();

}  // namespace morvex::files
