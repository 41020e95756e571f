#include "interface/workspace_colors.h"

namespace morvex::workspace_colors {

QColor secondaryLabel() { return QColor::fromRgbF(1.0f, 1.0f, 1.0f, 0.55f); }
QColor systemOrange() { return QColor(255, 159, 10); }
QColor systemRed() { return QColor(255, 69, 58); }
QColor systemMint() { return QColor(102, 212, 207); }

}  // namespace morvex::workspace_colors
