#pragma once

#include <QColor>

namespace morvex {

// The system's colours on the dark workspace: the platform's dark-appearance values, defined once for
// the controls and the waveform's own drawing.
namespace workspace_colors {
// White at 55 % alpha: secondary texts, the waveform's scale and time labels.
QColor secondaryLabel();
QColor systemOrange();
QColor systemRed();
QColor systemMint();
}  // namespace workspace_colors

}  // namespace morvex
