#pragma once
// The high-density display rule as plain arithmetic, apart from GLFW so it can be checked
// without such a display: the window asks for a size in pixels; where the framebuffer has
// more pixels than the window has screen coordinates, the window shrinks by the whole-number
// scale so the drawable keeps that size, and cursor positions are reported in pixels.

struct ofWindowSize {
    int width = 0;
    int height = 0;
};

// Pixels per screen coordinate: framebuffer width / window width, truncated; 1 when the
// window has no width yet or the framebuffer is not larger.
inline int ofWindowPixelScale(int framebufferWidth, int windowWidth) {
    const int scale = windowWidth > 0 ? framebufferWidth / windowWidth : 1;
    return scale < 1 ? 1 : scale;
}

// Window size in screen coordinates for a drawable of the given pixel size at that scale.
inline ofWindowSize ofWindowSizeForScale(int pixelWidth, int pixelHeight, int scale) {
    if (scale < 1) scale = 1;
    return {pixelWidth / scale, pixelHeight / scale};
}

// A cursor coordinate in screen coordinates, as the kit reports it: in pixels.
inline double ofScreenToPixels(double screenCoordinate, int scale) {
    return screenCoordinate * scale;
}
