// The kit's bitmap font: the glyph table's geometry, and text as it lands in the window.
#include "draw_fixture.h"
#include "ofBitmapFont.h"
#include "ofxOpenCv.h"
#include "text_check.h"

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace {

// Packs a glyph into one byte per row, with bit col standing for column col, so that two glyphs
// can be compared as plain vectors. Pixels in columns 0 and 2 give 1 + 4 = 5. A byte has room for
// eight columns; the cast would drop any beyond that.
std::vector<uint8_t> rowsOf(unsigned char c) {
    std::vector<uint8_t> rows;
    for (int r = 0; r < kBitmapCellHeight; ++r) {
        uint8_t bits = 0;
        for (int col = 0; col < kBitmapCellWidth; ++col)
            if (ofBitmapGlyphPixel(c, col, r)) bits |= static_cast<uint8_t>(1u << col);
        rows.push_back(bits);
    }
    return rows;
}

// Finds the first row from the top with a set pixel, or -1 for a blank glyph.
int topRow(unsigned char c) {
    for (int r = 0; r < kBitmapCellHeight; ++r)
        for (int col = 0; col < kBitmapCellWidth; ++col)
            if (ofBitmapGlyphPixel(c, col, r)) return r;
    return -1;
}

// The same search from the bottom upwards, again with -1 for a blank glyph.
int bottomRow(unsigned char c) {
    for (int r = kBitmapCellHeight - 1; r >= 0; --r)
        for (int col = 0; col < kBitmapCellWidth; ++col)
            if (ofBitmapGlyphPixel(c, col, r)) return r;
    return -1;
}

TEST(BitmapGlyphs, EveryPrintableCharacterHasItsOwnGlyph) {
    std::set<std::vector<uint8_t>> seen;
    for (int c = 32; c < 127; ++c) {
        const std::vector<uint8_t> rows = rowsOf(static_cast<unsigned char>(c));
        // insert reports false when an equal glyph is already in the set, which is how a repeated
        // shape is found.
        EXPECT_TRUE(seen.insert(rows).second) << "glyph of '" << char(c) << "' repeats another";
        if (c != ' ') {
            EXPECT_NE(topRow(static_cast<unsigned char>(c)), -1) << char(c);
        }
    }
    EXPECT_EQ(topRow(' '), -1);
    // Codes outside 32 to 126 are drawn as a question mark; 0x7f is the first one past the end.
    EXPECT_EQ(rowsOf(0x7f), rowsOf('?'));
    EXPECT_EQ(rowsOf(200), rowsOf('?'));
}

TEST(BitmapGlyphs, CapitalsAndDigitsStandNineRowsTallOnTheBaseline) {
    // Cell row 2 is y - 9, row 10 is y - 1.
    for (const char* set : {"ABCDEFGHIJKLMNOPRSTUVWXYZ", "0123456789"})
        for (const char* p = set; *p; ++p) {
            // Rows 2 to 10 inclusive make the nine rows. Q is not in the list, so it only has to
            // meet the general limits further down.
            EXPECT_EQ(topRow(static_cast<unsigned char>(*p)), 2) << *p;
            EXPECT_EQ(bottomRow(static_cast<unsigned char>(*p)), 10) << *p;
        }
    // Descenders go two rows below the baseline row 10.
    for (char c : std::string("gjpqy"))
        EXPECT_EQ(bottomRow(static_cast<unsigned char>(c)), 12) << c;
    for (char c : std::string("acemnorsuvwxz")) {
        EXPECT_EQ(bottomRow(static_cast<unsigned char>(c)), 10) << c;
        EXPECT_GE(topRow(static_cast<unsigned char>(c)), 4) << c;
    }
    // Nothing in the last column or outside rows 1..12: neighbours and lines never touch.
    for (int c = 33; c < 127; ++c) {
        // The loop starts at 33 because the blank space would give -1 here.
        EXPECT_GE(topRow(static_cast<unsigned char>(c)), 1) << char(c);
        EXPECT_LE(bottomRow(static_cast<unsigned char>(c)), 12) << char(c);
        for (int r = 0; r < kBitmapCellHeight; ++r)
            EXPECT_FALSE(ofBitmapGlyphPixel(static_cast<unsigned char>(c), 7, r)) << char(c);
    }
}

using TextTest = DrawTest;

TEST_F(TextTest, StatusTextCellsCoverRows689To702FromX20) {
    const std::string text = "Number of Faces Detected: 3, fps: 19.9877";
    ofSetHexColor(0xFFFFFF);
    ofDrawBitmapString(text, 20, 700);
    // Cell row 2 lies at y - 9 = 691, so row 0 is at 689 and the last of the 14 rows at 702.
    expectText(window->readFrame(), text, 20, 700, gray(255),
               [](int, int) { return gray(kBackground); });
}

TEST_F(TextTest, OnlySetPixelsAreDrawnOverWhatLiesBeneath) {
    ofxCvGrayscaleImage under;
    // Each row climbs from 0 to 189 in steps of 3, so a background pixel taken from the wrong
    // column shows up as a different grey.
    std::vector<unsigned char> ramp(64 * 40);
    for (size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = static_cast<unsigned char>(i % 64 * 3);
    under.setFromPixels(ramp.data(), 64, 40);
    under.draw(100, 100);
    ofSetColor(0, 255, 0, 128); // the glyphs are opaque whatever the colour's alpha
    const std::string text = "gjpqy|Wm@";
    // Nine cells of 8 pixels run from x = 101 to 172, past the image's right edge at 164, so the
    // text is checked over the ramp and over the plain background.
    ofDrawBitmapString(text, 101, 120);
    expectText(window->readFrame(), text, 101, 120, hex(0x00FF00), [&](int px, int py) {
        if (px >= 100 && px < 164 && py >= 100 && py < 140)
            return gray(ramp[size_t((py - 100) * 64 + (px - 100))]);
        return gray(kBackground);
    });
}

TEST_F(TextTest, GlyphTextureIsBuiltOnceAndStyleIsLeftAlone) {
    ofDrawBitmapString("a", 0, 20);
    const int builds = ofBitmapFontTextureBuilds();
    // An earlier test in the same process may already have built the texture, so only a lower
    // bound holds here; the point is that the count stays the same afterwards.
    EXPECT_GE(builds, 1);
    for (int i = 0; i < 3; ++i)
        ofDrawBitmapString("more text " + std::to_string(i), 0, 40);
    EXPECT_EQ(ofBitmapFontTextureBuilds(), builds);
    EXPECT_EQ(ofGetStyle().color, (ofColor{255, 255, 255, 255}));
    ofRect(600, 600, 2, 2); // still filled, untextured, blended as before
    EXPECT_EQ(window->readFrame().at(600, 600), gray(255));
}

} // namespace
