#pragma once

#include "platform/core/media_time.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace morvex {

// Reads an FCPXML time text ("1001/30000s" or "5s") exactly as written; throws CutError.
MediaTime time(const std::optional<QString>& text);

// Writes value/timescale followed by "s", never reduced and never in the short form.
QString xmlTime(MediaTime t);

// What time(xmlTime(t)) gives, without the text: t itself, or the refusal of a time out of range.
MediaTime readBack(MediaTime t);

// An optional sign and ASCII digits only, within range; nothing else.
std::optional<std::int64_t> parseDecimalInteger64(QStringView text);
std::optional<std::int32_t> parseDecimalInteger32(QStringView text);

}  // namespace morvex
