/*
 * Turns failures into Error values. what() caches the UTF-8 description in a member, so its
 * pointer stays valid until the next call on the same object. reasonWithPath and fromErrno build
 * the text of file failures, and captureError maps any thrown value to a shared Error.
 */
#include "platform/core/error.h"

#include <cstring>
#include <new>

namespace morvex {

const char* Error::what() const noexcept {
  try {
    what_ = description().toUtf8();
    return what_.constData();
  } catch (...) {
    // what() is noexcept, so if building the description or converting it throws, a fixed text is
    // returned instead.
    return "morvex::Error";
  }
}

QString reasonWithPath(const QString& reason, const QString& path) {
  if (path.isEmpty()) return reason;
  QString text = reason;
  // For example, "No such file." with "/a.mov" gives "No such file: /a.mov".
  if (text.endsWith(QLatin1Char('.'))) text.chop(1);
  return text + QStringLiteral(": ") + path;
}

PlatformError PlatformError::fromErrno(int err, const QString& path) {
  return PlatformError(QStringLiteral("POSIX"), err, reasonWithPath(QString::fromLocal8Bit(std::strerror(err)), path));
}

std::shared_ptr<const Error> captureError(std::exception_ptr thrown) {
  try {
    std::rethrow_exception(thrown);
  } catch (const Error& e) {
    return e.clone();
  } catch (const std::bad_alloc&) {
    return std::make_shared<PlatformError>(QStringLiteral("POSIX"), ENOMEM,
                                           QString::fromLocal8Bit(std::strerror(ENOMEM)));
  } catch (const std::exception& e) {
    return std::make_shared<PlatformError>(QStringLiteral("C++"), 0, QString::fromUtf8(e.what()));
  } catch (...) {
    return std::make_shared<PlatformError>(QStringLiteral("C++"), 0, QStringLiteral("unknown failure"));
  }
}

}  // namespace morvex
