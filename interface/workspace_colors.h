#pragma once

#include <QColor>
#include <QPalette>

namespace morvex {

// The system's colours on the dark workspace: the platform's dark-appearance values, defined once for
// the controls and the waveform's own drawing.
namespace workspace_colors {
// White at 55 % alpha: secondary texts, the waveform's scale and time labels.
QColor secondaryLabel();
QColor systemOrange();
QColor systemRed();
QColor systemMint();
// The platform's dark appearance, which the workspace always uses whatever the system's.
QPalette darkAppearance();
// Gives the whole application (menus, pop-up lists, tooltips, scroll bars) the dark appearance.
void applyDarkAppearance();
}  // namespace workspace_colors

}  // namespace morvex
