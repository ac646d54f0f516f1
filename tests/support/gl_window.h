#pragma once
// A real GLFW window for drawing tests, made with the kit window's hints (8-bit RGBA, 24-bit
// depth, no stencil, 4 samples or KF_TEST_WINDOW_SAMPLES, double buffered), 1024 x 768, vsync
// off. One per test program:
// the kit's textures and glyph texture belong to the context they were made in.
#include <cstdint>
#include <string>
#include <vector>

struct GLFWwindow;

struct Pixel {
    uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Pixel& o) const { return r == o.r && g == o.g && b == o.b; }
    bool operator!=(const Pixel& o) const { return !(*this == o); }
};
std::ostream& operator<<(std::ostream& os, const Pixel& p);
inline Pixel gray(uint8_t v) {
    return {v, v, v};
}
inline Pixel hex(int h) {
    return {static_cast<uint8_t>(h >> 16), static_cast<uint8_t>(h >> 8), static_cast<uint8_t>(h)};
}

// The read-back picture, top row first (window coordinates: y down).
class Frame {
public:
    Frame(int w, int h, std::vector<uint8_t> rgb) : w_(w), h_(h), rgb_(std::move(rgb)) {}
    int width() const { return w_; }
    int height() const { return h_; }
    Pixel at(int x, int y) const {
        const std::size_t i = (static_cast<std::size_t>(y) * w_ + x) * 3;
        return {rgb_[i], rgb_[i + 1], rgb_[i + 2]};
    }
    bool savePng(const std::string& path) const; // via OpenCV
private:
    int w_, h_;
    std::vector<uint8_t> rgb_;
};

// Reads the back buffer of the current context (what the next swap shows), top row first.
Frame readBackBuffer(int width, int height);

class GLTestWindow {
public:
    static constexpr int kWidth = 1024, kHeight = 768;
    // The shared window; created at first use, destroyed at program exit.
    static GLTestWindow& get();
    bool ok() const { return window_ != nullptr; }
    const std::string& error() const { return error_; }

    // The display step up to the application's draw: viewport, clear to the background,
    // screen projection.
    void beginFrame();
    // Finishes GL and reads the back buffer (what the next swap would show).
    Frame readFrame();
    void swap();

    ~GLTestWindow();
    GLTestWindow(const GLTestWindow&) = delete;
    GLTestWindow& operator=(const GLTestWindow&) = delete;

private:
    GLTestWindow();
    GLFWwindow* window_ = nullptr;
    std::string error_;
};
