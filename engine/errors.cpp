/*
 * Builds the texts of the system's errors. The domain joins the deliverable's name and the type's
 * name, and description falls back to a generic sentence with domain and code when a type gives no
 * text of its own. The media and track-selection descriptions are concatenated from pieces of the
 * refusal catalogue.
 */
#include "engine/errors.h"

#include "engine/refusals.h"
#include "platform/core/deliverable.h"

namespace morvex {

QString SystemError::domain() const {
  return deliverableName() + QLatin1Char('.') + QString::fromLatin1(typeName());
}

QString SystemError::description() const {
  if (auto text = errorDescription()) return *text;
  return QStringLiteral("The operation couldn’t be completed. (%1 error %2.)").arg(domain()).arg(code());
}

std::optional<QString> MediaAudioError::errorDescription() const {
  // With no underlying error the cause is empty, so the text ends with the mediaAudioFailed piece.
  QString cause = underlying ? underlying->description() : QString();
  return refusal::nameOpen + filename + refusal::mediaAudioFailed + cause;
}

std::optional<QString> AudioTrackSelectionError::errorDescription() const {
  return refusal::trackSelectionPrefix + filename + refusal::trackSelectionTotal +
         QString::number(total) + refusal::trackSelectionMatching + QString::number(matching) +
         refusal::trackSelectionEnd;
}

QString AudioTrackSelectionError::english() const {
  // The English form writes "unspecified" where no expected channel count was given.
  return QStringLiteral("Media: ") + filename + QStringLiteral("; audio tracks: ") + QString::number(total) +
         QStringLiteral("; matching XML channel count ") +
         (expected ? QString::number(*expected) : QStringLiteral("unspecified")) + QStringLiteral(": ") +
         QString::number(matching) + QStringLiteral(". No track was guessed.");
}

}  // namespace morvex
