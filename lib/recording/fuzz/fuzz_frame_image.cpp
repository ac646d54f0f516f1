// Feeds arbitrary bytes to the frame image parsers: they must reject or accept, never crash.
#include "recording.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string error;
    recording::ImageHeader header;
    if (recording::parseHeader(data, size, header, error) && header.dataOffset > size) std::abort();
    std::vector<std::uint16_t> depth;
    if (recording::parseDepth(data, size, depth, error) && depth.size() != recording::kPixels)
        std::abort();
    std::vector<std::uint8_t> colour;
    if (recording::parseColour(data, size, colour, error) &&
        colour.size() != recording::kColourBytes)
        std::abort();
    return 0;
}
