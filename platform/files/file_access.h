#pragma once

#include <QString>
#include <QUrl>

#include <memory>

namespace morvex::files {

// Decides whether a path may be read. The default asks the operating system; tests install their own
// to deny paths (they may run as root, who reads everything).
class AccessPolicy {
 public:
  virtual ~AccessPolicy() = default;
  virtual bool isReadable(const QString& path) const;
};

// Replaces the policy for the whole process; nullptr restores the default. Returns the previous one.
std::shared_ptr<const AccessPolicy> setAccessPolicy(std::shared_ptr<const AccessPolicy> policy);

// True when the item at the path exists and may be read (a file or a folder).
bool isReadableFile(const QString& path);

// Opens an access scope on a file or folder: succeeds when the item is readable. Every successful
// start is paired with one stop by its owner.
bool startAccessing(const QUrl& url);
void stopAccessing(const QUrl& url);

}  // namespace morvex::files
