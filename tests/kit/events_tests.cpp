// The application's event-argument operations as listeners: each forwards to the plain
// operation of its role, keeps the mouse position, and is gone after removal. Also the key
// codes the window reports.
#include <gtest/gtest.h>

#include <GLFW/glfw3.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "ofAppGLFWWindow.h"
#include "ofBaseApp.h"
#include "ofEvents.h"

namespace {

// Writes every plain operation it receives into one text, each entry closed by a semicolon. Tests
// compare the whole text, so a missing, repeated or misdirected call shows up, as do wrong
// arguments.
class RecordingApp : public ofBaseApp {
public:
    void setup() override { log << "setup;"; }
    void update() override { log << "update;"; }
    void draw() override { log << "draw;"; }
    void exit() override { log << "exit;"; }
    void windowResized(int w, int h) override { log << "resized " << w << ' ' << h << ';'; }
    void keyPressed(int key) override { log << "pressed " << key << ';'; }
    void keyReleased(int key) override { log << "released " << key << ';'; }
    void mouseMoved(int x, int y) override { log << "moved " << x << ' ' << y << ';'; }
    void mouseDragged(int x, int y, int b) override {
        log << "dragged " << x << ' ' << y << ' ' << b << ';';
    }
    void mousePressed(int x, int y, int b) override {
        log << "mousePressed " << x << ' ' << y << ' ' << b << ';';
    }
    void mouseReleased(int x, int y, int b) override {
        log << "mouseReleased " << x << ' ' << y << ' ' << b << ';';
    }
    // Logs the number of files and the first name only; the check for an empty list keeps files[0]
    // from being read when there is none.
    void dragEvent(ofDragInfo info) override {
        log << "drop " << info.files.size() << ' ' << (info.files.empty() ? "" : info.files[0])
            << ';';
    }
    void gotMessage(ofMessage msg) override { log << "message " << msg.message << ';'; }
    void windowEntry(int state) override { log << "entry " << state << ';'; }
    std::ostringstream log;
};

// One event to send and the exact text it must leave in the log; the name only labels failures.
struct Dispatch {
    const char* name;
    std::function<void()> notify;
    const char* logged;
};

class AppListeners : public ::testing::Test {
protected:
    // The listener lists outlive the test while app is destroyed with the fixture, so an app left
    // registered would be called through a dangling pointer by a later test. Some tests have
    // already removed app by then, so a second removal must do no harm.
    void TearDown() override { ofRemoveAppListeners(&app); }
    RecordingApp app;
    // The size is fixed: a further entry needs a larger number to compile, while a missing one
    // would leave an empty function that throws when it is called. Keys are logged as numbers, so
    // 'a' reads 97, and the move from 3.7, 4.2 arrives as 3 4 because fractions are cut off.
    const Dispatch dispatches[14] = {
        {"setup", [] { ofNotifySetup(); }, "setup;"},
        {"update", [] { ofNotifyUpdate(); }, "update;"},
        {"draw", [] { ofNotifyDraw(); }, "draw;"},
        {"exit", [] { ofNotifyExit(); }, "exit;"},
        {"resize", [] { ofNotifyWindowResized(800, 600); }, "resized 800 600;"},
        {"key press", [] { ofNotifyKeyPressed(OF_KEY_ESC); }, "pressed 27;"},
        {"key release", [] { ofNotifyKeyReleased('a'); }, "released 97;"},
        {"move", [] { ofNotifyMouseMoved(3.7f, 4.2f); }, "moved 3 4;"},
        {"drag", [] { ofNotifyMouseDragged(5, 6, 1); }, "dragged 5 6 1;"},
        {"press", [] { ofNotifyMousePressed(7, 8, 2); }, "mousePressed 7 8 2;"},
        {"release", [] { ofNotifyMouseReleased(9, 10, 0); }, "mouseReleased 9 10 0;"},
        {"entry", [] { ofNotifyWindowEntry(1); }, "entry 1;"},
        {"drop",
         [] {
             ofNotifyDragEvent(ofDragInfo{{"a.txt", "b.txt"}, ofPoint(1, 2)});
         },
         "drop 2 a.txt;"},
        {"message", [] { ofSendMessage(ofMessage("hello")); }, "message hello;"},
    };
};

TEST_F(AppListeners, EachEventReachesThePlainOperationOfItsRole) {
    ofAddAppListeners(&app);
    for (const Dispatch& d : dispatches) {
        // Emptied before each event so that the comparison covers this event alone.
        app.log.str("");
        d.notify();
        EXPECT_EQ(app.log.str(), d.logged) << d.name;
    }
}

TEST_F(AppListeners, MouseEventsKeepTheLastPosition) {
    ofAddAppListeners(&app);
    ofNotifyMouseMoved(10.9f, 20.2f);
    // 10.9 becomes 10, not 11: the position is truncated, not rounded.
    EXPECT_EQ(app.mouseX, 10);
    EXPECT_EQ(app.mouseY, 20);
    ofNotifyMouseDragged(30, 40, 0);
    // The release comes after the drag to 30, 40 and must replace that position, so releases
    // update it as well as moves.
    ofNotifyMouseReleased(50, 60, 0);
    EXPECT_EQ(app.mouseX, 50);
    EXPECT_EQ(app.mouseY, 60);
    ofNotifyKeyPressed('x'); // not a mouse event
    EXPECT_EQ(app.mouseX, 50);
}

TEST_F(AppListeners, AddingTwiceRegistersOnceAndRemovalSilencesEveryEvent) {
    ofAddAppListeners(&app);
    ofAddAppListeners(&app);
    ofNotifyUpdate();
    // A double registration would have logged "update;update;".
    EXPECT_EQ(app.log.str(), "update;");

    // One removal has to undo both additions.
    ofRemoveAppListeners(&app);
    app.log.str("");
    for (const Dispatch& d : dispatches)
        d.notify();
    EXPECT_EQ(app.log.str(), "");
    // A silent log does not prove that the list is empty, so its size is checked as well. The
    // count covers every listener in the process, so it also relies on other tests having cleaned
    // up after themselves.
    EXPECT_EQ(ofEvents().exit.size(), 0u);
}

TEST_F(AppListeners, RemovingOneAppLeavesAnother) {
    RecordingApp other;
    ofAddAppListeners(&app);
    ofAddAppListeners(&other);
    ofRemoveAppListeners(&app);
    ofNotifyDraw();
    EXPECT_EQ(app.log.str(), "");
    EXPECT_EQ(other.log.str(), "draw;");
    // This app is local and TearDown knows only the fixture's one, so it must be removed before it
    // goes out of scope. The checks above are EXPECTs, which do not leave the test early and so
    // cannot skip this line.
    ofRemoveAppListeners(&other);
}

// Shift changes the letter A but not Escape or the down arrow. F1 types nothing and is reported as
// its GLFW code raised by OF_KEY_MODIFIER, and an unknown key gives -1.
TEST(WindowKeys, GlfwKeysBecomeKitKeyCodes) {
    struct Case {
        int glfwKey;
        bool shift;
        int ofKey;
    };
    const Case cases[] = {
        {GLFW_KEY_ESCAPE, false, 27},
        {GLFW_KEY_ESCAPE, true, 27},
        {GLFW_KEY_A, false, 'a'},
        {GLFW_KEY_A, true, 'A'},
        {GLFW_KEY_1, false, '1'},
        {GLFW_KEY_SPACE, false, ' '},
        {GLFW_KEY_ENTER, false, OF_KEY_RETURN},
        {GLFW_KEY_BACKSPACE, false, OF_KEY_BACKSPACE},
        {GLFW_KEY_F1, false, OF_KEY_MODIFIER + GLFW_KEY_F1},
        {GLFW_KEY_UP, false, OF_KEY_UP},
        {GLFW_KEY_DOWN, true, OF_KEY_DOWN},
        {GLFW_KEY_UNKNOWN, false, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ofAppGLFWWindow::toOfKey(c.glfwKey, c.shift), c.ofKey) << c.glfwKey;
}

// What GLFW sends for a key, one event after another, and what the kit reports for each: a
// key that types a character is that character, as the layout and Shift made it.
TEST(WindowKeys, KeysThatTypeAreReportedAsTheirCharacter) {
    // Press and Release carry a key, Char carries a character, and Flush carries nothing: it ends
    // the wait for a character that may not come.
    enum Kind { Press, Char, Flush, Release };
    struct Event {
        Kind kind;
        int value; // the GLFW key, or the character
        // Handed on only for Press and Release; in Char and Flush rows it has no effect.
        int mods;
        int reported; // -1: nothing now
    };
    struct Case {
        const char* name;
        std::vector<Event> events;
    };
    const int shift = GLFW_MOD_SHIFT;
    // In the first case the press of [ reports nothing yet, the character { that follows is
    // reported as the press, and the release repeats {. The release must match the reported press
    // even if Shift has gone up in between, or an application would see a key go down that never
    // comes up. In the Escape case the x arrives with no press waiting for it and is dropped.
    const Case cases[] = {
        {"Shift and [ type {",
         {{Press, GLFW_KEY_LEFT_BRACKET, shift, -1},
          {Char, '{', shift, '{'},
          {Release, GLFW_KEY_LEFT_BRACKET, shift, '{'}}},
        {"the release keeps the press's code when Shift goes first",
         {{Press, GLFW_KEY_RIGHT_BRACKET, shift, -1},
          {Char, '}', 0, '}'},
          {Release, GLFW_KEY_RIGHT_BRACKET, 0, '}'}}},
        {"a letter on another layout",
         {{Press, GLFW_KEY_Q, 0, -1}, {Char, 'a', 0, 'a'}, {Release, GLFW_KEY_Q, 0, 'a'}}},
        {"a key whose character never comes",
         {{Press, GLFW_KEY_0, 0, -1}, {Flush, 0, 0, '0'}, {Release, GLFW_KEY_0, 0, '0'}}},
        {"a character beyond ASCII keeps the key's code",
         {{Press, GLFW_KEY_2, 0, -1}, {Char, 0xe9, 0, '2'}, {Release, GLFW_KEY_2, 0, '2'}}},
        {"Control types nothing: reported at once",
         {{Press, GLFW_KEY_S, GLFW_MOD_CONTROL, 's'},
          {Release, GLFW_KEY_S, GLFW_MOD_CONTROL, 's'}}},
        {"keys that type nothing are reported at once",
         {{Press, GLFW_KEY_UP, 0, OF_KEY_UP},
          {Release, GLFW_KEY_UP, 0, OF_KEY_UP},
          {Press, GLFW_KEY_ESCAPE, 0, OF_KEY_ESC},
          {Char, 'x', 0, -1}}},
        {"a repeat types again",
         {{Press, GLFW_KEY_LEFT_BRACKET, 0, -1},
          {Char, '[', 0, '['},
          {Press, GLFW_KEY_LEFT_BRACKET, 0, -1},
          {Char, '[', 0, '['},
          {Flush, 0, 0, -1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh translator for each case, because it remembers the waiting press and the codes
        // already reported; leftovers would change the next case's results.
        ofKeyTranslator keys;
        int step = 0;
        for (const Event& e : c.events) {
            int got = -1;
            switch (e.kind) {
            case Press:
                got = keys.press(e.value, e.mods);
                break;
            case Char:
                got = keys.character(static_cast<unsigned>(e.value));
                break;
            case Flush:
                // Reports a waiting press by its key's own code, as with the 0 that never got its
                // character, and -1 when nothing waits, as at the end of the repeat case.
                got = keys.flush();
                break;
            case Release:
                got = keys.release(e.value, e.mods);
                break;
            }
            EXPECT_EQ(got, e.reported) << "event " << step;
            ++step;
        }
    }
}

} // namespace
