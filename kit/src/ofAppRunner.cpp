#include "ofAppRunner.h"

#include <GL/glew.h>
#include <GLFW/glfw3.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <utility>

#include "ofBaseApp.h"
#include "ofEvents.h"
#include "ofFrameTimer.h"
#include "ofGLReady.h"
#include "ofGraphics.h"
#include "ofLog.h"
#include "ofSignals.h"
#include "ofUtils.h"

namespace {

struct RunnerState {
    std::unique_ptr<ofAppGLFWWindow> window;
    ofFrameTimer timer;
    uint64_t frameNum = 0;
    ofBaseApp* app = nullptr; // owned by the holder inside ofRunApp
    bool ran = false;
    bool exitDone = false;
    bool noWindow = false; // ofSetupNoWindow: the loop runs without a window or GL
    bool endLoop = false;  // ofEndLoop: the pass in progress is the last
};

RunnerState& state() {
    static RunnerState s;
    return s;
}

void closeWindow() {
    RunnerState& s = state();
    if (!s.window) return;
    ofSetGLReady(false); // textures released from now on skip GL
    s.window.reset();
}

// Called on the main thread only: ends the process through the exit sequence.
void handOverSignal() {
    const int sig = ofTakeCaughtSignal();
    if (sig == 0) return;
    closeWindow(); // as after a normal end of the loop, before the exit sequence
    std::exit(ofSignalExitStatus(sig));
}

void ofExitCallback() {
    RunnerState& s = state();
    if (s.exitDone) return;
    s.exitDone = true;
    // The window is gone already after the loop or a signal. When something else ends the
    // process (Xlib exits on a lost display) it is left alone: talking to a dead display
    // would crash; only GL work in destructors is stopped.
    ofSetGLReady(false);
    ofNotifyExit();
    if (s.app) ofRemoveAppListeners(s.app);
}

void runLoop() {
    RunnerState& s = state();
    while (!s.window->shouldClose() && !s.endLoop) {
        handOverSignal();
        s.timer.beginPass();
        s.window->makeCurrent();
        ofNotifyUpdate();

        const int w = s.window->getWidth(), h = s.window->getHeight();
        ofViewport(0, 0, w, h);
        ofClearToBackground();
        ofSetupScreen(w, h);
        ofNotifyDraw();
        ++s.frameNum;
        s.window->swapBuffers();
        s.window->pollEvents();
    }
}

// The same passes without a window: pacing, the rate estimate and update; nothing is drawn.
void runLoopWithoutWindow() {
    RunnerState& s = state();
    while (!s.endLoop) {
        handOverSignal();
        s.timer.beginPass();
        ofNotifyUpdate();
    }
}

} // namespace

void ofSetupOpenGL(int width, int height, int screenMode, int samples, const std::string& xClass) {
    RunnerState& s = state();
    if (s.window || s.noWindow) {
        // A second window would shut GLFW down under the first when it replaced it.
        ofLogError("ofAppRunner") << "ofSetupOpenGL(): a window is already open";
        return;
    }
    auto window = std::make_unique<ofAppGLFWWindow>();
    if (!window->setup(width, height, screenMode == OF_FULLSCREEN ? OF_FULLSCREEN : OF_WINDOW,
                       samples, xClass))
        std::exit(EXIT_FAILURE);
    window->makeCurrent();
    const GLenum err = glewInit();
    if (err != GLEW_OK) {
        ofLogError("ofAppRunner") << "couldn't init GLEW: "
                                  << reinterpret_cast<const char*>(glewGetErrorString(err));
        window.reset();
        std::exit(EXIT_FAILURE);
    }
    ofSetGLReady(true);
    for (auto [name, id] :
         {std::pair{"GL_VENDOR: ", GL_VENDOR}, std::pair{"GL_RENDERER: ", GL_RENDERER},
          std::pair{"GL_VERSION: ", GL_VERSION}}) {
        const GLubyte* text = glGetString(id);
        ofLogVerbose("ofAppGLFWWindow")
            << name << (text ? reinterpret_cast<const char*>(text) : "");
    }
    ofSetupGraphicDefaults();
    ofBackground(200, 200, 200, 255);
    window->setVerticalSync(true);
    ofEnableAlphaBlending();
    s.window = std::move(window);
}

void ofSetupNoWindow() {
    RunnerState& s = state();
    if (s.window) {
        ofLogError("ofAppRunner") << "ofSetupNoWindow(): a window is already open";
        return;
    }
    s.noWindow = true;
}

void ofEndLoop() {
    state().endLoop = true;
}

void ofRunApp(ofBaseApp* appPtr) {
    // The kit's statics that the exit callback uses are made before it is registered, so
    // they are destroyed after it has run.
    RunnerState& s = state();
    ofEvents();
    if (!appPtr) {
        ofLogError("ofAppRunner") << "ofRunApp(): no application object";
        return;
    }
    if (s.ran) {
        ofLogError("ofAppRunner") << "ofRunApp(): an application already ran in this process";
        std::shared_ptr<ofBaseApp> discard(appPtr); // ownership taken: destroyed here
        return;
    }
    s.ran = true;

    // The application object is held until process exit. The holder is constructed here,
    // after every static object made at program start (the sensor's shared driver context
    // among them), so it is destroyed before them.
    static std::shared_ptr<ofBaseApp> owner(appPtr);
    s.app = owner.get();
    // The exit callback, registered after the holder, so it runs before the object is destroyed.
    std::atexit(ofExitCallback);
    // One handler for SIGTERM, SIGQUIT, SIGINT, SIGHUP, SIGABRT and SIGPIPE.
    ofInstallSignalHandlers();
    if (!s.window && !s.noWindow) {
        ofLogError("ofAppRunner") << "ofRunApp(): no window, call ofSetupOpenGL first";
        return;
    }
    // The window's key, mouse, resize and close callbacks.
    if (s.window) s.window->installCallbacks();
    // Seed the random generator; elapsed time and the rate estimate count from here.
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    ofResetElapsedTimeCounter();
    s.timer.reset();
    // The data-folder rule resolves against the executable's directory.
    ofSetWorkingDirectoryToDefault();
    // The application's listeners: setup, update, draw, exit, keys, mouse, resize, window
    // entry, messages and file drops.
    ofAddAppListeners(s.app);
    if (!s.window) {
        ofNotifySetup();
        runLoopWithoutWindow();
        handOverSignal(); // a signal caught during the last pass
        return;
    }
    // Setup with the context current, then the loop.
    s.window->makeCurrent();
    ofNotifySetup();
    runLoop();

    closeWindow();
    handOverSignal(); // a signal caught during the last pass
}

void ofSetFrameRate(int targetRate) {
    state().timer.setTargetRate(static_cast<float>(targetRate));
}
float ofGetFrameRate() {
    return state().timer.getFrameRate();
}
float ofGetTargetFrameRate() {
    return state().timer.getTargetRate();
}
uint64_t ofGetFrameNum() {
    return state().frameNum;
}
int ofGetWidth() {
    return state().window ? state().window->getWidth() : 0;
}
int ofGetHeight() {
    return state().window ? state().window->getHeight() : 0;
}
ofAppGLFWWindow* ofGetWindowPtr() {
    return state().window.get();
}

bool ofSetWorkingDirectoryToDefault() {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) {
        ofLogError("ofAppRunner") << "couldn't find the executable: " << ec.message();
        return false;
    }
    fs::current_path(exe.parent_path(), ec);
    if (ec) {
        ofLogError("ofAppRunner") << "couldn't change to " << exe.parent_path().string() << ": "
                                  << ec.message();
        return false;
    }
    return true;
}
