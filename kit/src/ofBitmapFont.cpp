/*
 * Draws nothing: every glyph pixel reads unset and texture builds stay zero.
 */
#include "ofBitmapFont.h"

bool ofBitmapGlyphPixel(unsigned char, int, int) {
    return false;
}
void ofBitmapFontDraw(const std::string&, float, float) {}
int ofBitmapFontTextureBuilds() {
    return 0;
}
void ofBitmapFontRelease() {}
