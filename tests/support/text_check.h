#pragma once
// Checks a line of bitmap text pixel by pixel against the kit's glyph table.
#include "gl_window.h"
#include "ofBitmapFont.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

// Every pixel of the text's cells is ink exactly where the glyph is set and beneath() where it
// is not; the band around the cells is beneath() too.
inline void expectText(const Frame& f, const std::string& text, int x, int y, Pixel ink,
                       const std::function<Pixel(int, int)>& beneath) {
    const int width = 8 * static_cast<int>(text.size());
    for (int py = y - 14; py <= y + 5; ++py)
        for (int px = std::max(0, x - 3); px < x + width + 3; ++px) {
            const int k = (px - x) / 8;
            const bool inCell = px >= x && px < x + width && py >= y - 11 && py <= y + 2;
            const bool set =
                inCell && ofBitmapGlyphPixel(static_cast<unsigned char>(text[size_t(k)]),
                                             (px - x) % 8, py - (y - 11));
            ASSERT_EQ(f.at(px, py), set ? ink : beneath(px, py))
                << "'" << text << "' at (" << px << ", " << py << ")";
        }
}
