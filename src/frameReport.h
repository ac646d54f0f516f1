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

// Puts dropped in place of the line's "dropped" value: an output that reuses a line made for
// another gives its own count. False (the line unchanged) when the line has no such field.
bool setDroppedField(std::string& line, std::uint64_t dropped);
