#pragma once

#include "platform/core/error.h"

#include <QString>

namespace morvex {

// The text the status line shows for an error, in the current interface language: the error's own
// (Japanese) text in Japanese, otherwise a translated category and an English detail line.
// Main thread only.
QString localizedDiagnostic(const Error& error);

}  // namespace morvex
