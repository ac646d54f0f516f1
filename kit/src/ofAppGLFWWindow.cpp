#include "ofAppGLFWWindow.h"

#include <GLFW/glfw3.h>
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>
#include <X11/Xlib.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

#include "ofEvents.h"
#include "ofLog.h"
#include "ofWindowScale.h"

namespace {
const char* const kModule = "ofAppGLFWWindow";

void onGlfwError(int code, const char* description) {
    ofLogError(kModule) << "GLFW error " << code << ": " << (description ? description : "");
}

// What Xlib reports behind GLFW's back. By default it ends the process with status 1 on any X
// error and on a lost connection, in the middle of a frame.
std::atomic<unsigned long> gXWindow{0}; // the X id of the open window; 0: none
std::atomic<bool> gXUnusable{false};    // after the window or the server went away
XErrorHandler gPreviousXErrorHandler = nullptr;

// The window or the whole X server is gone. Drawing on cannot be done safely (the GL driver
// works on with the failed request's garbage), so the program ends here through the exit
// sequence, which closes the sensor in order, with status 0 as after the close button or
// SIGHUP. No X call may follow, not even to destroy the window.
[[noreturn]] void endWithoutX() {
    gXUnusable.store(true);
    std::exit(0);
}

// Another client destroyed the window (xdotool windowclose, a window manager killing it): the
// next request naming it fails. Other errors go where they went before.
int onXError(Display* display, XErrorEvent* event) {
    const unsigned long window = gXWindow.load();
    if (window != 0 && event->resourceid == window &&
        (event->error_code == BadWindow || event->error_code == BadDrawable))
        endWithoutX();
    return gPreviousXErrorHandler ? gPreviousXErrorHandler(display, event) : 0;
}

// Xlib must not return from here.
int onXIOError(Display*) {
    ofLogError(kModule) << "lost the connection to the X server";
    endWithoutX();
}
} // namespace

ofAppGLFWWindow::~ofAppGLFWWindow() {
    close();
}

void ofAppGLFWWindow::setWindowHints(int samples) {
    glfwDefaultWindowHints();
    glfwWindowHint(GLFW_RED_BITS, 8);
    glfwWindowHint(GLFW_GREEN_BITS, 8);
    glfwWindowHint(GLFW_BLUE_BITS, 8);
    glfwWindowHint(GLFW_ALPHA_BITS, 8);
    glfwWindowHint(GLFW_DEPTH_BITS, 24);
    glfwWindowHint(GLFW_STENCIL_BITS, 0);
    glfwWindowHint(GLFW_SAMPLES, samples);
    glfwWindowHint(GLFW_DOUBLEBUFFER, GLFW_TRUE);
}

bool ofAppGLFWWindow::setup(int width, int height, ofWindowMode mode, int samples,
                            const std::string& xClass) {
    close();
    glfwSetErrorCallback(onGlfwError);
    if (!glfwInit()) {
        ofLogError("ofAppGLFWWindow") << "couldn't init GLFW";
        return false;
    }
    glfwUp_ = true;

    setWindowHints(samples);
    if (!xClass.empty()) {
        glfwWindowHintString(GLFW_X11_CLASS_NAME, xClass.c_str());
        glfwWindowHintString(GLFW_X11_INSTANCE_NAME, xClass.c_str());
    }

    GLFWmonitor* monitor = mode == OF_FULLSCREEN ? glfwGetPrimaryMonitor() : nullptr;
    window_ = glfwCreateWindow(width, height, "", monitor, nullptr);
    if (!window_) {
        ofLogError("ofAppGLFWWindow") << "couldn't create GLFW window";
        ofLogError("ofAppGLFWWindow") << "couldn't create window";
        close();
        return false;
    }
    glfwSetWindowUserPointer(window_, this);
    gXWindow.store(glfwGetX11Window(window_));
    gPreviousXErrorHandler = XSetErrorHandler(onXError);
    XSetIOErrorHandler(onXIOError);

    // High-density displays: keep the drawable at the requested size in pixels.
    int fbWidth = 0, fbHeight = 0, winWidth = 0, winHeight = 0;
    glfwGetFramebufferSize(window_, &fbWidth, &fbHeight);
    glfwGetWindowSize(window_, &winWidth, &winHeight);
    pixelScale_ = ofWindowPixelScale(fbWidth, winWidth);
    if (pixelScale_ > 1) {
        const ofWindowSize scaled = ofWindowSizeForScale(width, height, pixelScale_);
        glfwSetWindowSize(window_, scaled.width, scaled.height);
    }
    return true;
}

void ofAppGLFWWindow::close() {
    if (gXUnusable.load()) return; // X calls would only fail, or end the process again
    if (window_) {
        glfwDestroyWindow(window_);
        window_ = nullptr;
        gXWindow.store(0);
    }
    if (glfwUp_) {
        glfwTerminate();
        glfwUp_ = false;
    }
}

void ofAppGLFWWindow::makeCurrent() {
    if (window_) glfwMakeContextCurrent(window_);
}

void ofAppGLFWWindow::setVerticalSync(bool on) {
    if (window_) glfwSwapInterval(on ? 1 : 0);
}

void ofAppGLFWWindow::installCallbacks() {
    if (!window_) return;
    glfwSetKeyCallback(window_, onKey);
    glfwSetCharCallback(window_, onChar);
    glfwSetCursorPosCallback(window_, onCursor);
    glfwSetMouseButtonCallback(window_, onButton);
    glfwSetFramebufferSizeCallback(window_, onFramebufferSize);
    glfwSetCursorEnterCallback(window_, onEnter);
    glfwSetDropCallback(window_, onDrop);
}

void ofAppGLFWWindow::swapBuffers() {
    if (window_) glfwSwapBuffers(window_);
}

void ofAppGLFWWindow::pollEvents() {
    glfwPollEvents();
    if (window_) {
        const int ofKey = keys_.flush();
        if (ofKey >= 0) notifyKey(window_, ofKey);
    }
}

bool ofAppGLFWWindow::shouldClose() const {
    return !window_ || glfwWindowShouldClose(window_);
}

void ofAppGLFWWindow::setTitle(const std::string& title) {
    if (window_) glfwSetWindowTitle(window_, title.c_str());
}

void ofAppGLFWWindow::setShouldClose(bool close) {
    if (window_) glfwSetWindowShouldClose(window_, close ? GLFW_TRUE : GLFW_FALSE);
}

int ofAppGLFWWindow::getWidth() const {
    int w = 0, h = 0;
    if (window_) glfwGetFramebufferSize(window_, &w, &h);
    return w;
}

int ofAppGLFWWindow::getHeight() const {
    int w = 0, h = 0;
    if (window_) glfwGetFramebufferSize(window_, &w, &h);
    return h;
}

int ofAppGLFWWindow::toOfKey(int key, bool shift) {
    switch (key) {
    case GLFW_KEY_ESCAPE:
        return OF_KEY_ESC;
    case GLFW_KEY_ENTER:
    case GLFW_KEY_KP_ENTER:
        return OF_KEY_RETURN;
    case GLFW_KEY_BACKSPACE:
        return OF_KEY_BACKSPACE;
    case GLFW_KEY_TAB:
        return OF_KEY_TAB;
    case GLFW_KEY_DELETE:
        return OF_KEY_DEL;
    case GLFW_KEY_UNKNOWN:
        return -1;
    default:
        break;
    }
    if (key >= GLFW_KEY_A && key <= GLFW_KEY_Z) return shift ? key : key - 'A' + 'a';
    if (key >= GLFW_KEY_SPACE && key <= GLFW_KEY_GRAVE_ACCENT) return key;
    return OF_KEY_MODIFIER + key;
}

ofAppGLFWWindow* ofAppGLFWWindow::from(GLFWwindow* w) {
    return static_cast<ofAppGLFWWindow*>(glfwGetWindowUserPointer(w));
}

void ofAppGLFWWindow::notifyKey(GLFWwindow* w, int ofKey) {
    ofNotifyKeyPressed(ofKey);
    // The application sees Escape first; then the loop ends after this pass.
    if (ofKey == OF_KEY_ESC) glfwSetWindowShouldClose(w, GLFW_TRUE);
}

void ofAppGLFWWindow::onKey(GLFWwindow* w, int key, int, int action, int mods) {
    ofAppGLFWWindow* self = from(w);
    if (!self) return;
    // A character follows its key's press at once, so a key still waiting now typed none.
    const int before = self->keys_.flush();
    if (before >= 0) notifyKey(w, before);
    if (action == GLFW_PRESS || action == GLFW_REPEAT) {
        const int ofKey = self->keys_.press(key, mods);
        if (ofKey >= 0) notifyKey(w, ofKey);
    } else if (action == GLFW_RELEASE) {
        const int ofKey = self->keys_.release(key, mods);
        if (ofKey >= 0) ofNotifyKeyReleased(ofKey);
    }
}

void ofAppGLFWWindow::onChar(GLFWwindow* w, unsigned codepoint) {
    ofAppGLFWWindow* self = from(w);
    if (!self) return;
    const int ofKey = self->keys_.character(codepoint);
    if (ofKey >= 0) notifyKey(w, ofKey);
}

static_assert(ofKeyTranslator::kKeys == GLFW_KEY_LAST + 1, "one slot per GLFW key");
static_assert(OF_KEY_RIGHT == OF_KEY_MODIFIER + GLFW_KEY_RIGHT &&
                  OF_KEY_LEFT == OF_KEY_MODIFIER + GLFW_KEY_LEFT &&
                  OF_KEY_DOWN == OF_KEY_MODIFIER + GLFW_KEY_DOWN &&
                  OF_KEY_UP == OF_KEY_MODIFIER + GLFW_KEY_UP,
              "arrow keys follow the rule for non-character keys");

namespace {
bool isTextKey(int ofKey) {
    return ofKey >= 32 && ofKey < 127;
}
bool shifted(int mods) {
    return (mods & GLFW_MOD_SHIFT) != 0;
}
} // namespace

int ofKeyTranslator::press(int glfwKey, int mods) {
    const int ofKey = ofAppGLFWWindow::toOfKey(glfwKey, shifted(mods));
    // With Control or Alt held GLFW types no character: the key is reported as it is.
    if (isTextKey(ofKey) && (mods & (GLFW_MOD_CONTROL | GLFW_MOD_ALT)) == 0 && glfwKey >= 0 &&
        glfwKey < kKeys) {
        waitingKey_ = glfwKey;
        waitingShift_ = shifted(mods);
        return -1;
    }
    if (ofKey >= 0 && glfwKey >= 0 && glfwKey < kKeys)
        pressedAs_[static_cast<size_t>(glfwKey)] = ofKey;
    return ofKey;
}

int ofKeyTranslator::character(unsigned codepoint) {
    if (waitingKey_ < 0) return -1; // typed by no key we saw, or already reported
    const int ofKey = codepoint >= 32 && codepoint < 127
                          ? static_cast<int>(codepoint)
                          : ofAppGLFWWindow::toOfKey(waitingKey_, waitingShift_);
    pressedAs_[static_cast<size_t>(waitingKey_)] = ofKey;
    waitingKey_ = -1;
    return ofKey;
}

int ofKeyTranslator::flush() {
    return character(0); // no text: the waiting key reports its own code
}

int ofKeyTranslator::release(int glfwKey, int mods) {
    if (glfwKey < 0 || glfwKey >= kKeys) return ofAppGLFWWindow::toOfKey(glfwKey, shifted(mods));
    int& pressed = pressedAs_[static_cast<size_t>(glfwKey)];
    const int ofKey = pressed >= 0 ? pressed : ofAppGLFWWindow::toOfKey(glfwKey, shifted(mods));
    pressed = -1;
    return ofKey;
}

void ofAppGLFWWindow::onCursor(GLFWwindow* w, double x, double y) {
    ofAppGLFWWindow* self = from(w);
    if (!self) return;
    self->cursorX_ = ofScreenToPixels(x, self->pixelScale_);
    self->cursorY_ = ofScreenToPixels(y, self->pixelScale_);
    const float px = static_cast<float>(self->cursorX_), py = static_cast<float>(self->cursorY_);
    if (self->buttonsDown_ == 0) {
        ofNotifyMouseMoved(px, py);
        return;
    }
    for (int b = 0; b <= GLFW_MOUSE_BUTTON_LAST; ++b)
        if (self->buttonsDown_ & (1 << b)) ofNotifyMouseDragged(px, py, b);
}

void ofAppGLFWWindow::onButton(GLFWwindow* w, int button, int action, int) {
    ofAppGLFWWindow* self = from(w);
    if (!self || button < 0 || button > GLFW_MOUSE_BUTTON_LAST) return;
    const float px = static_cast<float>(self->cursorX_), py = static_cast<float>(self->cursorY_);
    if (action == GLFW_PRESS) {
        self->buttonsDown_ |= 1 << button;
        ofNotifyMousePressed(px, py, button);
    } else {
        self->buttonsDown_ &= ~(1 << button);
        ofNotifyMouseReleased(px, py, button);
    }
}

void ofAppGLFWWindow::onFramebufferSize(GLFWwindow*, int width, int height) {
    ofNotifyWindowResized(width, height);
}

void ofAppGLFWWindow::onEnter(GLFWwindow*, int entered) {
    ofNotifyWindowEntry(entered ? 1 : 0);
}

void ofAppGLFWWindow::onDrop(GLFWwindow* w, int count, const char** paths) {
    ofAppGLFWWindow* self = from(w);
    ofDragInfo info;
    for (int i = 0; i < count; ++i)
        info.files.emplace_back(paths[i]);
    if (self) {
        info.position.x = static_cast<float>(self->cursorX_);
        info.position.y = static_cast<float>(self->cursorY_);
    }
    ofNotifyDragEvent(std::move(info));
}
