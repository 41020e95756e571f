#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace morvex::files {

// One read or read-change-write of a file that several processes rewrite whole (the settings file).
// While it lives it holds an exclusive lock that every process taking one on the same path shares: a
// lock file of its own beside the file ("<file>.flock"), released with the object or with the process.
// Readers tell versions of such a file apart by size and modification time in milliseconds, so two
// rewrites of one size within one millisecond would look alike: `rewritten` gives each version a later
// time than the one before it. When no lock file can be made (a folder that cannot be written), it goes
// on unlocked: the file cannot be written there either. Not to be nested on one path in one process.
class LockedFile {
 public:
  explicit LockedFile(const QString& path);
  ~LockedFile();
  LockedFile(const LockedFile&) = delete;
  LockedFile& operator=(const LockedFile&) = delete;

  bool locked() const { return lock_ >= 0; }
  // Called after the file was rewritten: its modification time is moved past the previous version's
  // when the rewrite left it within the same millisecond. Answers whether it had to be moved.
  bool rewritten();

 private:
  QByteArray path_;
  int lock_ = -1;
  std::optional<long long> stamp_;  // the modification time of the version last seen, in milliseconds
};

// Tests stand in for a file system that stamps files in ticks of this many milliseconds (seconds on
// ext3, two on FAT, a kernel's timer tick elsewhere), so that every rewrite within one tick has the
// time of the one before, as two windows' writes can have. 0 gives the file system's own times again.
void simulateFileTimeTicks(long long milliseconds);

}  // namespace morvex::files
