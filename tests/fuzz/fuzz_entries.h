#pragma once

// The fuzzed entry points, shared by the libFuzzer programs and the corpus replay in the test suite.
// Each takes one input and returns a description of what went wrong, or nothing when the input was
// either accepted or refused in the ordinary way (an Error). A crash is a finding of its own.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace morvex::fuzz {

using Finding = std::optional<std::string>;

// Project bytes: load, serialise, load the output again (it must, as the same project under its
// output name), then every clip check on the spine, its compound clips expanded.
Finding projectRoundTrip(const std::uint8_t* data, std::size_t size);

// FCPXML time texts: two texts split at the first newline, read, written and read again (the same
// value and timescale), and combined with the time arithmetic.
Finding timeText(const std::uint8_t* data, std::size_t size);

// Media bytes: the first byte picks the file-name extension, the rest is the file, read through the
// asset reader (every audio track, whole and from a range) and the audio-file reader.
Finding mediaBytes(const std::uint8_t* data, std::size_t size);

}  // namespace morvex::fuzz
