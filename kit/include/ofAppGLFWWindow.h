#pragma once
// The GLFW window: creation with the kit's framebuffer request, the high-density rule, buffer
// swaps, event polling and the input callbacks, which turn GLFW events into kit events.
// Only this file and its .cpp talk to GLFW, and to Xlib for the errors it reports about the
// window and the display.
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
};

class ofAppGLFWWindow {
public:
    ofAppGLFWWindow() = default;
    ~ofAppGLFWWindow(); // destroys the window and shuts GLFW down
    ofAppGLFWWindow(const ofAppGLFWWindow&) = delete;
    ofAppGLFWWindow& operator=(const ofAppGLFWWindow&) = delete;

    // Creates the window; false (after the error lines) when GLFW or the window fails. From then
    // on the window destroyed by another X client, or a lost X server (after an error line),
    // ends the process through the exit sequence with status 0.
    bool setup(int width, int height, ofWindowMode mode);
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

    // The kit's framebuffer request (RGBA8, depth 24, no stencil, 4 samples, double buffered)
    // as GLFW window hints for the next window created; GLFW must be initialised.
    static void setWindowHints();

    // GLFW key code (with shift state) to the key code the kit reports; -1 for none.
    static int toOfKey(int glfwKey, bool shift);

private:
    static ofAppGLFWWindow* from(GLFWwindow* w);
    static void onKey(GLFWwindow* w, int key, int scancode, int action, int mods);
    static void onCursor(GLFWwindow* w, double x, double y);
    static void onButton(GLFWwindow* w, int button, int action, int mods);
    static void onFramebufferSize(GLFWwindow* w, int width, int height);
    static void onEnter(GLFWwindow* w, int entered);
    static void onDrop(GLFWwindow* w, int count, const char** paths);

    GLFWwindow* window_ = nullptr;
    bool glfwUp_ = false;
    int pixelScale_ = 1;
    int buttonsDown_ = 0; // bit per mouse button, for drag events
    double cursorX_ = 0, cursorY_ = 0;
};
