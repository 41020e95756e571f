/*
 * Builds one lengths line: the translated original length, then each piece's separator and
 * translated text, followed by its time only when the piece carries one.
 */
#include "interface/durations_text.h"

#include "interface/localization.h"
#include "interface/waveform_time.h"

namespace morvex {

QString durationsText(double original, std::initializer_list<DurationPiece> pieces) {
  const QString space = QStringLiteral(" ");
  QString text = L(QStringLiteral("original")) + space + waveformTime(original, true);
  for (const DurationPiece& piece : pieces) {
    text += piece.separator + L(piece.key);
    if (piece.seconds) text += space + waveformTime(*piece.seconds, true);
  }
  return text;
}

}  // namespace morvex
