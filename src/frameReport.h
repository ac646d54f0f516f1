#pragma once
// A frame's results as one line of JSON, for other programs. Formatting only, no I/O.
#include <cstdint>
#include <string>

#include "frameResults.h"

// The JSON line's format version, its first field (docs/face-stream.md).
constexpr int kJsonFormatVersion = 2;

// Appends the results as one line of JSON, with its newline; dropped: the lines the stream
// has dropped so far. Numbers only, in the C locale's form whatever the process's locale;
// the time to the microsecond, widths to the millimetre.
void appendJsonLine(const FrameResults& results, std::uint64_t dropped, std::string& out);
