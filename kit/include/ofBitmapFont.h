#pragma once
// The kit's 8 x 13 fixed-pitch bitmap font. A cell is 8 pixels wide and 14 rows tall; cell row 0
// is 11 rows above the baseline y, so a cell spans rows y - 11 to y + 2. Glyphs stand on row
// y - 1: capitals and digits cover rows y - 9 to y - 1, descenders reach row y + 1.
#include <string>

constexpr int kBitmapCellWidth = 8;
constexpr int kBitmapCellHeight = 14;
constexpr int kBitmapCellTop = 11; // rows from the cell's top row down to the baseline y

// Whether glyph c has its pixel at (column 0..7, row 0..13 of the cell) set. Characters outside
// printable ASCII show as '?'.
bool ofBitmapGlyphPixel(unsigned char c, int column, int row);

// Draws text with its first cell at x and baseline y, in the current colour: all glyphs in one
// batch from one 256 x 256 glyph texture, built at the first call. Needs a current GL context.
void ofBitmapFontDraw(const std::string& text, float x, float y);

// How many times the glyph texture has been built (once per GL context; for tests).
int ofBitmapFontTextureBuilds();
// Releases the glyph texture; the window calls it before its context goes away.
void ofBitmapFontRelease();
