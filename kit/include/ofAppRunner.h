#pragma once
// Entry into the kit: the window, the application runner with its frame loop, and the
// process-exit sequence around it, which a caught signal also runs (the handler itself is in
// ofSignals.cpp).
#include <signal.h>

#include <array>
#include <cstdint>

#include "ofAppGLFWWindow.h"

class ofBaseApp;

// Opens the window with a current GL context, or ends the process with a failure status.
// samples: multisampling per pixel of its framebuffer, the kit's 4 unless told otherwise;
// xClass: the window's X class (ofAppGLFWWindow::setup).
void ofSetupOpenGL(int width, int height, int screenMode,
                   int samples = ofAppGLFWWindow::kDefaultSamples, const std::string& xClass = "");

// Instead of ofSetupOpenGL: the loop runs without a window, GLFW or GL (a machine without a
// display). Its passes keep the pacing, the rate estimate and update; nothing is drawn, and the
// loop ends through ofEndLoop or a caught signal.
void ofSetupNoWindow();

// Ends the loop after the pass in progress, as closing the window does.
void ofEndLoop();

// Takes ownership of app (held until process exit), calls setup, runs the loop until the
// window closes (or ofEndLoop); app->exit() runs at process exit, then the object is destroyed.
void ofRunApp(ofBaseApp* app);

void ofSetFrameRate(int targetRate); // 0 turns pacing off
float ofGetFrameRate();              // the estimate
float ofGetTargetFrameRate();
uint64_t ofGetFrameNum(); // completed draws
int ofGetWidth();         // drawable size in pixels; 0 without a window
int ofGetHeight();
ofAppGLFWWindow* ofGetWindowPtr(); // nullptr without a window

// Makes the executable's directory the working directory, so that the data-folder rule
// resolves against it. False, with an error line, if that is not possible.
bool ofSetWorkingDirectoryToDefault();

// Installs the one handler for the caught signals (below); ofRunApp does it too, for a program
// that has not. A program calls it first thing in main, so that a signal in its first moments
// is caught, and taken at the first pass of the loop, after setup, as any other. The line's
// prefix is formatted at the first call, with the log level of the moment it is written
// checked in the handler. SIGPIPE is left alone when it is ignored already: the program then
// handles a closed pipe where its write fails.
void ofInstallSignalHandlers();

// The same signals, only kept for the loop (their line is written when it takes them), by a
// handler that needs nothing initialised: for a program's earliest moments, before the
// libraries' initialisers have run, where ofInstallSignalHandlers cannot yet be called.
void ofCatchSignalsEarly();

// The first signal caught so far (0: none), left for the loop to take. For a program that
// replaces itself with exec, which would lose it.
int ofCaughtSignal();

// The signals the runner catches (SIGTERM, SIGQUIT, SIGINT, SIGHUP, SIGABRT, SIGPIPE). Threads
// of our own block them, so that they land on the main thread; a write of theirs to a closed
// pipe then only fails.
const std::array<int, 6>& ofCaughtSignals();
// The same signals as a set, for sigprocmask and pthread_sigmask.
sigset_t ofCaughtSignalSet();

// Blocks the caught signals on the calling thread for its lifetime, then gives it back the mask
// it had; a thread started meanwhile keeps them blocked. For starting threads of our own.
class ofCaughtSignalsBlocked {
public:
    ofCaughtSignalsBlocked();
    ~ofCaughtSignalsBlocked();
    ofCaughtSignalsBlocked(const ofCaughtSignalsBlocked&) = delete;
    ofCaughtSignalsBlocked& operator=(const ofCaughtSignalsBlocked&) = delete;

private:
    sigset_t previous_;
};
