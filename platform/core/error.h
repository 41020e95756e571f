#pragma once

#include <QByteArray>
#include <QString>

#include <exception>
#include <memory>

namespace morvex {

// The one base of every failure the system throws. Errors are small values; `clone` lets a holder keep
// one past the catch block (the controller keeps the last error, a media error keeps its cause).
class Error : public std::exception {
 public:
  virtual QString domain() const = 0;
  virtual long code() const = 0;
  virtual QString description() const = 0;
  virtual std::shared_ptr<const Error> clone() const = 0;

  const char* what() const noexcept override;

 private:
  mutable QByteArray what_;
};

// A failure reported by a library or the operating system: its fixed domain ("POSIX", "libxml2",
// "FFmpeg", "libsndfile", ...), its own code and its own text.
class PlatformError : public Error {
 public:
  PlatformError(QString domain, long code, QString text)
      : domain_(std::move(domain)), code_(code), text_(std::move(text)) {}

  QString domain() const override { return domain_; }
  long code() const override { return code_; }
  QString description() const override { return text_; }
  std::shared_ptr<const Error> clone() const override { return std::make_shared<PlatformError>(*this); }

  // "POSIX" error for the current errno, with the path the operation was about.
  static PlatformError fromErrno(int err, const QString& path);

 private:
  QString domain_;
  long code_;
  QString text_;
};

// "<reason>: <path>", the way every failure about a file reads; a reason that ends in a full stop (as
// libsndfile's do) loses it, so that the path does not follow doubled punctuation. No path: the reason.
QString reasonWithPath(const QString& reason, const QString& path);

// Wraps anything thrown that is not one of ours, so that callers deal with one kind of value.
std::shared_ptr<const Error> captureError(std::exception_ptr thrown);

}  // namespace morvex
