#pragma once

#include <QString>

#include <initializer_list>
#include <optional>

namespace morvex {

// One piece of a lengths line after the original length: its separator, its catalogue key, and the
// length it names, if it names one.
struct DurationPiece {
  QString separator;
  QString key;
  std::optional<double> seconds = std::nullopt;
};

// "original 00:12.50" followed by each piece as separator + text, or separator + text + " " + length.
QString durationsText(double original, std::initializer_list<DurationPiece> pieces);

}  // namespace morvex
