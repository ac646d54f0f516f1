#pragma once
// The GLFW window: creation with the kit's framebuffer request, the high-density rule, buffer
// swaps, event polling and the input callbacks, which turn GLFW events into kit events.
// Only this file and its .cpp talk to GLFW, and to Xlib for the errors it reports about the
// window and the display.
#include <array>
#include <string>

struct GLFWwindow;

enum ofWindowMode { OF_WINDOW = 0, OF_FULLSCREEN = 1 };

// Key codes the kit reports besides printable characters.
enum {
    OF_KEY_BACKSPACE = 8,
    OF_KEY_TAB = 9,
    OF_KEY_RETURN = 13,
    OF_KEY_ESC = 27,
    OF_KEY_DEL = 127,
    OF_KEY_MODIFIER = 0x0100, // non-character keys: OF_KEY_MODIFIER + the GLFW key code
    OF_KEY_RIGHT = OF_KEY_MODIFIER + 262,
    OF_KEY_LEFT = OF_KEY_MODIFIER + 263,
    OF_KEY_DOWN = OF_KEY_MODIFIER + 264,
    OF_KEY_UP = OF_KEY_MODIFIER + 265,
};

// Turns GLFW's key and character events into the kit's key presses and releases. A key that
// types a printable character is reported as the character typed, as the keyboard layout and
// Shift make it ('{' for Shift and the [ key on a US layout); GLFW sends that character right
// after the key's press, within the same event poll. Other keys keep the codes of toOfKey, and
// a release reports the code its press did. Each operation returns the kit key code to report
// now, or -1 for none.
class ofKeyTranslator {
public:
    ofKeyTranslator() { pressedAs_.fill(-1); }
    int press(int glfwKey, int mods);  // -1 while a text key waits for its character
    int character(unsigned codepoint); // the waiting key, as the character it typed
    int flush();                       // a waiting key whose character never came
    int release(int glfwKey, int mods);

    static constexpr int kKeys = 349; // GLFW_KEY_LAST + 1

private:
    int waitingKey_ = -1;
    bool waitingShift_ = false;
    std::array<int, kKeys> pressedAs_; // what each held key's press reported; -1 none
};

class ofAppGLFWWindow {
public:
    ofAppGLFWWindow() = default;
    ~ofAppGLFWWindow(); // destroys the window and shuts GLFW down
    ofAppGLFWWindow(const ofAppGLFWWindow&) = delete;
    ofAppGLFWWindow& operator=(const ofAppGLFWWindow&) = delete;

    // Creates the window with `samples` samples of multisampling per pixel (the kit's 4, or
    // 0 for none); false (after the error lines) when GLFW or the window fails. From then on
    // the window destroyed by another X client, or a lost X server (after an error line),
    // ends the process through the exit sequence with status 0. A non-empty `xClass` is the
    // window's X class and instance name (WM_CLASS), by which desktops match it to its menu
    // entry (StartupWMClass); empty leaves GLFW's own.
    bool setup(int width, int height, ofWindowMode mode, int samples = kDefaultSamples,
               const std::string& xClass = "");
    void close();

    void makeCurrent();
    void setVerticalSync(bool on);
    void installCallbacks(); // input, resize, entry, drop
    void swapBuffers();
    void pollEvents();
    bool shouldClose() const;
    void setShouldClose(bool close);
    void setTitle(const std::string& title); // UTF-8; the window starts untitled

    int getWidth() const; // drawable size in pixels
    int getHeight() const;
    int getPixelScale() const { return pixelScale_; }
    GLFWwindow* getGLFWWindow() const { return window_; }

    // The kit's framebuffer request (RGBA8, depth 24, no stencil, 4 samples unless told
    // otherwise, double buffered) as GLFW window hints for the next window created; GLFW must
    // be initialised.
    static constexpr int kDefaultSamples = 4;
    static void setWindowHints(int samples = kDefaultSamples);

    // GLFW key code (with shift state) to the key code the kit reports; -1 for none.
    static int toOfKey(int glfwKey, bool shift);

private:
    static ofAppGLFWWindow* from(GLFWwindow* w);
    static void onKey(GLFWwindow* w, int key, int scancode, int action, int mods);
    static void onChar(GLFWwindow* w, unsigned codepoint);
    static void notifyKey(GLFWwindow* w, int ofKey); // a press; Escape then closes
    static void onCursor(GLFWwindow* w, double x, double y);
    static void onButton(GLFWwindow* w, int button, int action, int mods);
    static void onFramebufferSize(GLFWwindow* w, int width, int height);
    static void onEnter(GLFWwindow* w, int entered);
    static void onDrop(GLFWwindow* w, int count, const char** paths);

    GLFWwindow* window_ = nullptr;
    bool glfwUp_ = false;
    int pixelScale_ = 1;
    int buttonsDown_ = 0; // bit per mouse button, for drag events
    ofKeyTranslator keys_;
    double cursorX_ = 0, cursorY_ = 0;
};
