/*
 * Holds one replaceable AccessPolicy for the whole process, guarded by a mutex. Each check takes
 * its own shared_ptr copy, so a policy replaced during a check stays alive until that check ends.
 */
#include "platform/files/file_access.h"

#include <QFile>

#include <mutex>
#include <unistd.h>

namespace morvex::files {

namespace {

std::mutex policyLock;

std::shared_ptr<const AccessPolicy>& currentPolicy() {
  // The default is made on first use, inside the lock.
  static std::shared_ptr<const AccessPolicy> policy = std::make_shared<AccessPolicy>();
  return policy;
}

std::shared_ptr<const AccessPolicy> policy() {
  std::lock_guard guard(policyLock);
  return currentPolicy();
}

}  // namespace

bool AccessPolicy::isReadable(const QString& path) const {
  if (path.isEmpty()) return false;
  const QByteArray native = QFile::encodeName(path);
  // access checks with the real user ids. A path that does not exist gives false.
  return ::access(native.constData(), R_OK) == 0;
}

std::shared_ptr<const AccessPolicy> setAccessPolicy(std::shared_ptr<const AccessPolicy> replacement) {
  std::lock_guard guard(policyLock);
  auto previous = currentPolicy();
  // A null replacement installs a fresh default, so the current policy is never null.
  currentPolicy() = replacement ? std::move(replacement) : std::make_shared<AccessPolicy>();
  return previous;
}

bool isReadableFile(const QString& path) { return policy()->isReadable(path); }

// A non-local URL can never be opened.
bool startAccessing(const QUrl& url) { return url.isLocalFile() && isReadableFile(url.toLocalFile()); }

void stopAccessing(const QUrl&) {
  // Nothing to release outside an application sandbox; the call keeps the pairing explicit.
}

}  // namespace morvex::files
