#pragma once
// A frame's results as one line of JSON, for other programs. Formatting only, no I/O.
#include <string>

#include "frameResults.h"

// Appends the results as one line of JSON, with its newline. Numbers only, in the C locale's
// form whatever the process's locale; the time to the microsecond, widths to the millimetre.
void appendJsonLine(const FrameResults& results, std::string& out);
