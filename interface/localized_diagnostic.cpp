/*
 * Turns an engine error into the status line's text for the current language. In Japanese the
 * error's own description is returned unchanged. Otherwise media and track-selection errors get a
 * translated audio label with English specifics; any other message is returned as is when it is
 * one of the current catalogue's texts, mapped to a dedicated sentence in two known cases, or else
 * given a translated category chosen by Japanese substrings plus an English detail. The detail
 * comes from a fixed table of engine sentences or from pieces cut out of the message: clip name,
 * reason line, or the text after a fullwidth colon.
 */
#include "interface/localized_diagnostic.h"

#include "engine/errors.h"
#include "engine/refusals.h"
#include "interface/localization.h"

#include <QHash>

namespace morvex {

namespace {

// The engine's fixed sentences and their English twins; keys match a CutError's message exactly.
const QHash<QString, QString>& englishDiagnostics() {
  // Built once on first call; lookup is by exact whole-message equality, so a sentence with
  // anything appended misses the table.
  static const QHash<QString, QString> table{
      {refusal::timeUnreadable, QStringLiteral("Invalid XML time value.")},
      {refusal::timeOutOfRange, QStringLiteral("XML time value is out of range.")},
      {refusal::documentTooLarge, QStringLiteral("XML exceeds the 100 MB limit.")},
      {refusal::externalEntities, QStringLiteral("XML external entities are not permitted.")},
      {refusal::notFinalCutXml, QStringLiteral("Expected a Final Cut Pro FCPXML document.")},
      {refusal::emptyProject, QStringLiteral("The project is empty.")},
      {refusal::missingRoot, QStringLiteral("Missing XML root element.")},
      {refusal::mediaReferenceUnreadable, QStringLiteral("Invalid media URL.")},
      {refusal::relativeMediaInPasteboard,
       QStringLiteral("Relative media URL: save to an XML file and import that file.")},
      {refusal::relativeMediaUnresolvable, QStringLiteral("Cannot resolve the relative media URL.")},
      {refusal::originalMediaMissing, QStringLiteral("Missing original media location.")},
      {refusal::invalidSettings, QStringLiteral("Invalid silence-cut settings.")},
      {refusal::noEditableClips, QStringLiteral("No editable clips.")},
      {refusal::frameRateMissing, QStringLiteral("Missing sequence format or frame rate.")},
      {refusal::frameRateInvalid, QStringLiteral("Invalid frame rate.")},
      {refusal::unsupportedStructure,
       QStringLiteral("Requires sequential primary-storyline asset clips. Compound, multicam, gaps and "
                      "detached audio are unsupported.")},
      {refusal::gapsOrOverlaps, QStringLiteral("Gaps or overlapping clips are unsupported.")},
      {refusal::durationOffFrame,
       QStringLiteral("Clip duration does not align to a sequence frame.")},
      {refusal::clipWithoutAudio,
       QStringLiteral("A clip has no audio. Source audio is required.")},
      {refusal::sourceStartInvalid, QStringLiteral("Invalid source start time.")},
      {refusal::readerCouldNotStart, QStringLiteral("Audio reader could not start.")},
      {refusal::formatChanges, QStringLiteral("Audio format changes within the source file.")},
      {refusal::nonFiniteSamples, QStringLiteral("Audio contains non-finite samples.")},
      {refusal::channelCountMismatch,
       QStringLiteral("Decoded audio channel count differs from the XML selection.")},
      {refusal::formatUnreadable, QStringLiteral("Cannot read the audio format.")},
      {refusal::formatInvalid, QStringLiteral("Invalid audio sample rate or channel count.")},
      {refusal::startTimestampUnreadable, QStringLiteral("Invalid audio start timestamp.")},
      {refusal::timestampsDiscontinuous,
       QStringLiteral("Audio timestamps are discontinuous; analysis stopped.")},
      {refusal::bufferUnreadable, QStringLiteral("Cannot read the audio buffer.")},
      {refusal::analysisEndedEarly, QStringLiteral("Audio analysis ended before completion.")},
      {refusal::noSamplesInRange, QStringLiteral("No audio samples in the requested range.")},
      {refusal::rangeOutsideFile, QStringLiteral("Audio range is outside the source file.")},
      {refusal::readingEndedEarly, QStringLiteral("Audio reading ended before completion.")},
      {refusal::playerPreparationFailed, QStringLiteral("Audio player initialization failed.")},
      {refusal::compositionTrackFailed, QStringLiteral("Cannot create a composition audio track.")},
      {refusal::silencePreparationFailed, QStringLiteral("Cannot prepare silence padding.")},
  };
  return table;
}

// The media-read marker; category tests it first, so it outranks every other marker in the same
// message.
const QString kMedia = QStringLiteral("素材を読めません");
const QString kFullColon = QStringLiteral("：");
// Where the media name ends inside a media-read message; englishDetail cuts the name there.
const QString kNameEnd = QStringLiteral("。「");

// Read afresh on every call, so a language switch applies to the next diagnostic at once.
bool isJapanese() { return Localization::code() == QLatin1String("ja"); }

// The clip's name: after the first "「", up to the next "「", cut before its first "」".
QString clipName(const QString& message) {
  // No opening mark gives an empty name.
  const qsizetype open = message.indexOf(refusal::nameOpen);
  if (open < 0) return {};
  QString name = message.mid(open + refusal::nameOpen.size());
  // E.g. text after the first mark "Clip A」 reason 「B」" is cut at the second mark to "Clip A」
  // reason " and then at the closing mark to "Clip A".
  const qsizetype next = name.indexOf(refusal::nameOpen);
  if (next >= 0) name.truncate(next);
  const qsizetype close = name.indexOf(refusal::nameClose);
  if (close >= 0) name.truncate(close);
  return name;
}

// The first line that begins with the reason marker, without any of its markers.
QString reasonLine(const QString& message) {
  for (const QString& line : message.split(QLatin1Char('\n'))) {
    // remove() strips every occurrence of the marker in that line, not only the leading one; no
    // such line gives an empty string.
    if (line.startsWith(refusal::reasonMarker)) return QString(line).remove(refusal::reasonMarker);
  }
  return {};
}

// Everything after the first fullwidth colon, the later ones written as ASCII colons.
QString afterFirstColon(const QString& message) {
  // E.g. "A：B：C" splits into A, B, C and joins as "B:C"; with no fullwidth colon the single piece
  // is dropped and the result is empty.
  QStringList pieces = message.split(kFullColon);
  pieces.removeFirst();
  return pieces.join(QLatin1Char(':'));
}

// The first matching test wins, and each result is a catalogue key that localizedDiagnostic passes
// to L.
QString category(const QString& message) {
  if (message.contains(kMedia)) return QStringLiteral("mediaError");
  if (message.contains(QStringLiteral("未対応")) || message.contains(QStringLiteral("フレーム単位")))
    return QStringLiteral("unsupported");
  // fromUtf8 because these markers are narrow UTF-8 literals rather than QString literals.
  for (const char* marker : {"XML", "プロジェクト", "参照先", "パス"}) {
    if (message.contains(QString::fromUtf8(marker))) return QStringLiteral("xmlError");
  }
  if (message.contains(QStringLiteral("音声"))) return QStringLiteral("audioError");
  return QStringLiteral("error");
}

// Tried in order: exact table sentence, unsupported-element reason, unreadable media, failed
// placement, then the error's domain and numeric code.
QString englishDetail(const Error& error, const QString& message) {
  const auto& table = englishDiagnostics();
  if (const auto found = table.constFind(message); found != table.constEnd()) return *found;
  if (message.contains(refusal::reasonMarker)) {
    return QStringLiteral("Clip: ") + clipName(message) + QStringLiteral("; unsupported XML element: ") +
           reasonLine(message);
  }
  // The name is everything after the first fullwidth colon, cut where the name-end marker begins.
  if (message.contains(refusal::mediaUnreadablePrefix)) {
    QString name = afterFirstColon(message);
    const qsizetype end = name.indexOf(kNameEnd);
    if (end >= 0) name.truncate(end);
    return QStringLiteral("Media: ") + name;
  }
  if (message.startsWith(refusal::placementFailedPrefix)) return QStringLiteral("Media: ") + afterFirstColon(message);
  return error.domain() + QStringLiteral(" (") + QString::number(error.code()) + QLatin1Char(')');
}

}  // namespace

QString localizedDiagnostic(const Error& error) {
  // The two specific error types are tested before CutError, and each answers in Japanese with its
  // own description.
  if (const auto* media = dynamic_cast<const MediaAudioError*>(&error)) {
    if (isJapanese()) return media->description();
    QString text = L(QStringLiteral("audioError")) + QStringLiteral("\nMedia: ") + media->filename;
    // A wrapped underlying error is localized recursively and appended as further lines, with its
    // own label.
    if (media->underlying) text += QLatin1Char('\n') + localizedDiagnostic(*media->underlying);
    return text;
  }
  if (const auto* selection = dynamic_cast<const AudioTrackSelectionError*>(&error)) {
    if (isJapanese()) return selection->description();
    return L(QStringLiteral("audioError")) + QLatin1Char('\n') + selection->english();
  }

  const auto* cut = dynamic_cast<const CutError*>(&error);
  // An error that is not a CutError is judged by an empty message below.
  const QString message = cut ? cut->message : QString();
  if (isJapanese()) return error.description();

  // The workspace's own refusals made of catalogue texts reach the user as they are.
  const auto& catalog = Localization::catalog();
  // Compares against every text of the current language; a match means the message is already
  // translated and needs no label.
  if (const auto texts = catalog.constFind(Localization::code()); texts != catalog.constEnd()) {
    for (const QString& text : *texts) {
      if (text == message) return message;
    }
  }

  // These two Japanese substrings are checked before the generic category so each gets its own
  // catalogue sentence.
  if (message.contains(QStringLiteral("全区間が無音"))) return L(QStringLiteral("allSilent"));
  if (message.contains(QStringLiteral("1つだけ選んで"))) return L(QStringLiteral("oneProject"));
  // In a right-to-left language the English detail follows a translated label on one line; isolated as
  // a left-to-right run, its full stops stay at its own end wherever the line is shown or pasted.
  QString detail = englishDetail(error, message);
  // Wrapped in LEFT-TO-RIGHT ISOLATE and POP DIRECTIONAL ISOLATE.
  if (Localization::isRTL()) detail = QChar(0x2066) + detail + QChar(0x2069);
  // Two lines: the translated category, then the translated "detail" label, a colon and the
  // English detail.
  return L(category(message)) + QLatin1Char('\n') + L(QStringLiteral("detail")) + QStringLiteral(": ") + detail;
}

}  // namespace morvex
