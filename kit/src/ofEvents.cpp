/*
 * Connects the process-wide event set to an application object and turns plain values into event
 * arguments. Adding and removing listeners walk one shared table of event and method pairs, so
 * both cover the same events. The run loop and the window callbacks call the notify functions,
 * which pass a local argument object to the matching event. Listeners must be added before the
 * setup notification for the application to receive it.
 */
#include "ofEvents.h"

#include <utility>

#include "ofBaseApp.h"

ofCoreEvents& ofEvents() {
    static ofCoreEvents events;
    return events;
}

namespace {
// Calls fn once per pair; the argument types differ between pairs, so fn has to be generic. An
// event missing from this list is neither connected nor disconnected.
template <class Fn> void forEachAppListener(Fn&& fn) {
    ofCoreEvents& e = ofEvents();
    // The cast names the wanted signature, so an overloaded method resolves to the version taking
    // the event arguments.
    fn(e.setup, static_cast<void (ofBaseApp::*)(ofEventArgs&)>(&ofBaseApp::setup));
    fn(e.update, static_cast<void (ofBaseApp::*)(ofEventArgs&)>(&ofBaseApp::update));
    fn(e.draw, static_cast<void (ofBaseApp::*)(ofEventArgs&)>(&ofBaseApp::draw));
    fn(e.exit, static_cast<void (ofBaseApp::*)(ofEventArgs&)>(&ofBaseApp::exit));
    fn(e.keyPressed, static_cast<void (ofBaseApp::*)(ofKeyEventArgs&)>(&ofBaseApp::keyPressed));
    fn(e.keyReleased, static_cast<void (ofBaseApp::*)(ofKeyEventArgs&)>(&ofBaseApp::keyReleased));
    fn(e.mouseMoved, static_cast<void (ofBaseApp::*)(ofMouseEventArgs&)>(&ofBaseApp::mouseMoved));
    fn(e.mouseDragged,
       static_cast<void (ofBaseApp::*)(ofMouseEventArgs&)>(&ofBaseApp::mouseDragged));
    fn(e.mousePressed,
       static_cast<void (ofBaseApp::*)(ofMouseEventArgs&)>(&ofBaseApp::mousePressed));
    fn(e.mouseReleased,
       static_cast<void (ofBaseApp::*)(ofMouseEventArgs&)>(&ofBaseApp::mouseReleased));
    fn(e.windowResized,
       static_cast<void (ofBaseApp::*)(ofResizeEventArgs&)>(&ofBaseApp::windowResized));
    fn(e.windowEntered,
       static_cast<void (ofBaseApp::*)(ofEntryEventArgs&)>(&ofBaseApp::windowEntry));
    fn(e.messageEvent, &ofBaseApp::messageReceived);
    fn(e.fileDragEvent, &ofBaseApp::dragged);
}
} // namespace

void ofAddAppListeners(ofBaseApp* app) {
    if (!app) return;
    forEachAppListener([app](auto& event, auto method) { ofAddListener(event, app, method); });
}

void ofRemoveAppListeners(ofBaseApp* app) {
    if (!app) return;
    forEachAppListener([app](auto& event, auto method) { ofRemoveListener(event, app, method); });
}

void ofNotifySetup() {
    ofEventArgs a;
    ofEvents().setup.notify(a);
}
void ofNotifyUpdate() {
    ofEventArgs a;
    ofEvents().update.notify(a);
}
void ofNotifyDraw() {
    ofEventArgs a;
    ofEvents().draw.notify(a);
}
void ofNotifyExit() {
    ofEventArgs a;
    ofEvents().exit.notify(a);
}

namespace {
void notifyKey(ofEvent<ofKeyEventArgs>& event, ofKeyEventArgs::Type type, int key) {
    ofKeyEventArgs a;
    a.type = type;
    a.key = key;
    event.notify(a);
}
void notifyMouse(ofEvent<ofMouseEventArgs>& event, ofMouseEventArgs::Type type, float x, float y,
                 int button) {
    ofMouseEventArgs a;
    a.type = type;
    a.x = x;
    a.y = y;
    a.button = button;
    event.notify(a);
}
} // namespace

void ofNotifyKeyPressed(int key) {
    notifyKey(ofEvents().keyPressed, ofKeyEventArgs::Pressed, key);
}
void ofNotifyKeyReleased(int key) {
    notifyKey(ofEvents().keyReleased, ofKeyEventArgs::Released, key);
}
// A move carries button 0, the same number as a real button, so listeners must go by the type.
void ofNotifyMouseMoved(float x, float y) {
    notifyMouse(ofEvents().mouseMoved, ofMouseEventArgs::Moved, x, y, 0);
}
// The cursor callback calls this once per held button: one movement with buttons 0 and 1 down
// sends two drags.
void ofNotifyMouseDragged(float x, float y, int button) {
    notifyMouse(ofEvents().mouseDragged, ofMouseEventArgs::Dragged, x, y, button);
}
void ofNotifyMousePressed(float x, float y, int button) {
    notifyMouse(ofEvents().mousePressed, ofMouseEventArgs::Pressed, x, y, button);
}
void ofNotifyMouseReleased(float x, float y, int button) {
    notifyMouse(ofEvents().mouseReleased, ofMouseEventArgs::Released, x, y, button);
}
void ofNotifyWindowResized(int width, int height) {
    ofResizeEventArgs a;
    a.width = width;
    a.height = height;
    ofEvents().windowResized.notify(a);
}
// The window callback passes 1 when the cursor enters and 0 when it leaves.
void ofNotifyWindowEntry(int state) {
    ofEntryEventArgs a;
    a.state = state;
    ofEvents().windowEntered.notify(a);
}
// Taken by value so the drop callback can move its file list in.
void ofNotifyDragEvent(ofDragInfo info) {
    ofEvents().fileDragEvent.notify(info);
}
void ofSendMessage(ofMessage message) {
    ofEvents().messageEvent.notify(message);
}
