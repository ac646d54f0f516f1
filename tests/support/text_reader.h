#pragma once
// Reads a line of bitmap text back from a picture, cell by cell against the kit's glyph table,
// for tests that see only the picture (a screenshot of the real program).
#include "ofBitmapFont.h"

#include <string>

// Stands for a cell whose ink is no glyph of the font.
constexpr char kUnreadableCell = '\x7f';

// The text whose first cell starts at column x with baseline y, reading at most maxChars
// cells, with trailing blanks dropped. isInk(px, py) says whether a picture pixel is the
// text's colour. A cell reads as a character only when its ink is exactly that glyph.
template <class IsInk> std::string readBitmapText(const IsInk& isInk, int x, int y, int maxChars) {
    std::string text;
    for (int k = 0; k < maxChars; ++k) {
        const int left = x + kBitmapCellWidth * k;
        const int top = y - kBitmapCellTop;
        char found = kUnreadableCell;
        for (int c = ' '; c <= '~' && found == kUnreadableCell; ++c) {
            bool same = true;
            for (int row = 0; row < kBitmapCellHeight && same; ++row)
                for (int col = 0; col < kBitmapCellWidth && same; ++col)
                    same = isInk(left + col, top + row) ==
                           ofBitmapGlyphPixel(static_cast<unsigned char>(c), col, row);
            if (same) found = static_cast<char>(c);
        }
        text += found;
    }
    const auto end = text.find_last_not_of(' ');
    text.erase(end == std::string::npos ? 0 : end + 1);
    return text;
}
