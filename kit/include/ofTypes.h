/*
 * Value types with public members and no checks: a default vector or rectangle is all zeros, while
 * a default color is opaque white.
 */
#pragma once
// Plain value types shared by the kit and the add-ons.
#include <cstdint>
#include <vector>

struct ofVec3f {
    float x = 0, y = 0, z = 0;
    ofVec3f() = default;
    ofVec3f(float x_, float y_, float z_ = 0) : x(x_), y(y_), z(z_) {}
};
using ofPoint = ofVec3f;

struct ofRectangle {
    float x = 0, y = 0, width = 0, height = 0;
    ofRectangle() = default;
    ofRectangle(float x_, float y_, float w_, float h_) : x(x_), y(y_), width(w_), height(h_) {}
};

struct ofColor {
    uint8_t r = 255, g = 255, b = 255, a = 255;
    // Bits above the low 24 are masked off, so alpha comes only from the second argument: 0xFF8000
    // gives r 255, g 128, b 0, a 255.
    static ofColor fromHex(int hex, uint8_t alpha = 255) { // 0xRRGGBB
        return {static_cast<uint8_t>((hex >> 16) & 0xff), static_cast<uint8_t>((hex >> 8) & 0xff),
                static_cast<uint8_t>(hex & 0xff), alpha};
    }
};

inline bool operator==(const ofColor& a, const ofColor& b) {
    return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a;
}
