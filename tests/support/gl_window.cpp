/*
 * Opens one window with an OpenGL context for the whole process and reads its pictures back as
 * top-down RGB. If GLFW or GLEW fails, window_ stays null and error_ says why, so ok() must be
 * checked before drawing. A test calls beginFrame(), draws, and then calls readFrame() before
 * swap(), because a swap leaves the back buffer's contents undefined.
 */
#include "gl_window.h"

#include "ofAppGLFWWindow.h"
#include "ofGLReady.h"
#include "ofGraphics.h"

#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdlib>
#include <ostream>

std::ostream& operator<<(std::ostream& os, const Pixel& p) {
    return os << "(" << int(p.r) << "," << int(p.g) << "," << int(p.b) << ")";
}

bool Frame::savePng(const std::string& path) const {
    // This Mat borrows rgb_ without a copy, and cvtColor only reads it. The conversion is needed
    // because imwrite takes blue first.
    cv::Mat rgb(h_, w_, CV_8UC3, const_cast<uint8_t*>(rgb_.data()));
    cv::Mat bgr;
    cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);
    return cv::imwrite(path, bgr);
}

GLTestWindow& GLTestWindow::get() {
    static GLTestWindow window;
    return window;
}

GLTestWindow::GLTestWindow() {
    if (!glfwInit()) {
        error_ = "couldn't init GLFW";
        return;
    }
    // The same framebuffer as the program's window; KF_TEST_WINDOW_SAMPLES asks for another
    // sample count (the drawing tests run once more without multisampling: the picture must
    // be the same).
    const char* samples = std::getenv("KF_TEST_WINDOW_SAMPLES");
    ofAppGLFWWindow::setWindowHints(samples ? std::atoi(samples)
                                            : ofAppGLFWWindow::kDefaultSamples);
    window_ = glfwCreateWindow(kWidth, kHeight, "", nullptr, nullptr);
    if (window_ == nullptr) {
        error_ = "couldn't create GLFW window";
        glfwTerminate();
        return;
    }
    glfwMakeContextCurrent(window_);
    // glewInit needs the context made current above. The experimental flag makes GLEW load entry
    // points the driver doesn't advertise as extensions.
    glewExperimental = GL_TRUE;
    const GLenum glew = glewInit();
    if (glew != GLEW_OK) {
        error_ = std::string("couldn't init GLEW: ") +
                 reinterpret_cast<const char*>(glewGetErrorString(glew));
        // Everything is released here, because the destructor returns early when window_ is null.
        glfwDestroyWindow(window_);
        window_ = nullptr;
        glfwTerminate();
        return;
    }
    glfwSwapInterval(0);
    ofSetGLReady(true);
    ofSetupGraphicDefaults();
    ofBackground(200, 200, 200);
    ofEnableAlphaBlending();
}

GLTestWindow::~GLTestWindow() {
    if (window_ == nullptr) return;
    ofSetGLReady(false);
    glfwDestroyWindow(window_);
    glfwTerminate();
}

void GLTestWindow::beginFrame() {
    // The framebuffer can have more pixels than the window's nominal size on a scaled display, so
    // its size is asked for each frame.
    int w = 0, h = 0;
    glfwGetFramebufferSize(window_, &w, &h);
    ofViewport(0, 0, w, h);
    ofClearToBackground();
    ofSetupScreen(w, h);
}

Frame readBackBuffer(int w, int h) {
    glFinish();
    std::vector<uint8_t> bottomUp(static_cast<std::size_t>(w) * h * 3);
    glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
    // The default alignment of 4 would pad a row of 5 pixels from 15 to 16 bytes and write past
    // the tightly sized buffer. The push and pop around it keep the caller's setting.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, w, h, GL_RGB, GL_UNSIGNED_BYTE, bottomUp.data());
    glPopClientAttrib();
    // GL rows start at the bottom; window rows at the top.
    std::vector<uint8_t> topDown(bottomUp.size());
    const std::size_t row = static_cast<std::size_t>(w) * 3;
    // With h = 768, y = 0 copies GL row 767 and y = 767 copies GL row 0.
    for (int y = 0; y < h; ++y)
        std::copy_n(bottomUp.begin() + static_cast<std::ptrdiff_t>(row * (h - 1 - y)), row,
                    topDown.begin() + static_cast<std::ptrdiff_t>(row * y));
    return Frame(w, h, std::move(topDown));
}

Frame GLTestWindow::readFrame() {
    int w = 0, h = 0;
    glfwGetFramebufferSize(window_, &w, &h);
    return readBackBuffer(w, h);
}

void GLTestWindow::swap() {
    glfwSwapBuffers(window_);
    glfwPollEvents();
}
