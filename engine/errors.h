#pragma once

#include "platform/core/error.h"

#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

namespace morvex {

// Base of the system's own error types: their domain is the deliverable's name, a point and the
// type's name ("Morvex.CutError"), their code 1.
class SystemError : public Error {
 public:
  long code() const override { return 1; }
  QString domain() const override;
  // The system's own description text, when the type gives one.
  virtual std::optional<QString> errorDescription() const { return std::nullopt; }
  // errorDescription, or the platform's generic sentence naming domain and code.
  QString description() const override;

 protected:
  virtual const char* typeName() const = 0;
};

// The general failure of the system, with a fixed Japanese sentence or a catalogue text.
class CutError : public SystemError {
 public:
  explicit CutError(QString message) : message(std::move(message)) {}
  QString message;

  std::optional<QString> errorDescription() const override { return message; }
  std::shared_ptr<const Error> clone() const override { return std::make_shared<CutError>(*this); }

 protected:
  const char* typeName() const override { return "CutError"; }
};

// A failure that ended the work on one media file.
class MediaAudioError : public SystemError {
 public:
  MediaAudioError(QString filename, std::shared_ptr<const Error> underlying)
      : filename(std::move(filename)), underlying(std::move(underlying)) {}
  QString filename;
  std::shared_ptr<const Error> underlying;

  std::optional<QString> errorDescription() const override;
  std::shared_ptr<const Error> clone() const override { return std::make_shared<MediaAudioError>(*this); }

 protected:
  const char* typeName() const override { return "MediaAudioError"; }
};

// Not exactly one audio track fits; no track is ever guessed.
class AudioTrackSelectionError : public SystemError {
 public:
  AudioTrackSelectionError(QString filename, int total, int matching, std::optional<int> expected)
      : filename(std::move(filename)), total(total), matching(matching), expected(expected) {}
  QString filename;
  int total;
  int matching;
  std::optional<int> expected;

  std::optional<QString> errorDescription() const override;
  QString english() const;
  std::shared_ptr<const Error> clone() const override {
    return std::make_shared<AudioTrackSelectionError>(*this);
  }

 protected:
  const char* typeName() const override { return "AudioTrackSelectionError"; }
};

// A run stopped on request; never shown as a message.
class AnalysisCancelled : public SystemError {
 public:
  AnalysisCancelled() = default;
  std::shared_ptr<const Error> clone() const override { return std::make_shared<AnalysisCancelled>(*this); }

 protected:
  const char* typeName() const override { return "AnalysisCancelled"; }
};

}  // namespace morvex
