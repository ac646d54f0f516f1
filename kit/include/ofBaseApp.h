/*
 * Turns each kit event into a call an application can override. An event arrives at the overload
 * that takes an argument struct, which unpacks the fields and calls the plain overload, whose
 * default does nothing. The mouse operations also record the position in mouseX and mouseY before
 * they forward it. Sound buffers come through the two inherited bases and take no part in this.
 */
#pragma once
// The application base. The plain operations are what an application overrides; the
// event-argument operations are the listeners the kit registers, each forwarding to the
// plain operation of the same role. The declaration order is the virtual slot order.
#include "ofBaseTypes.h"
#include "ofEvents.h"

class ofBaseApp : public ofBaseSoundInput, public ofBaseSoundOutput {
public:
    ofBaseApp() = default;
    ~ofBaseApp() override = default;
    // Listeners are identified by their owner's address, so a copy would not receive the events
    // registered for the original.
    ofBaseApp(const ofBaseApp&) = delete;
    ofBaseApp& operator=(const ofBaseApp&) = delete;

    virtual void setup() {}
    virtual void update() {}
    virtual void draw() {}
    virtual void exit() {}

    virtual void windowResized(int w, int h) { (void)w, (void)h; }
    virtual void keyPressed(int key) { (void)key; }
    virtual void keyReleased(int key) { (void)key; }
    virtual void mouseMoved(int x, int y) { (void)x, (void)y; }
    virtual void mouseDragged(int x, int y, int button) { (void)x, (void)y, (void)button; }
    virtual void mousePressed(int x, int y, int button) { (void)x, (void)y, (void)button; }
    virtual void mouseReleased(int x, int y, int button) { (void)x, (void)y, (void)button; }
    virtual void dragEvent(ofDragInfo dragInfo) { (void)dragInfo; }
    virtual void gotMessage(ofMessage msg) { (void)msg; }
    virtual void windowEntry(int state) { (void)state; }

    // Overriding one of these replaces the forwarding: the plain operation then runs only if the
    // override calls it.
    virtual void setup(ofEventArgs&) { setup(); }
    virtual void update(ofEventArgs&) { update(); }
    virtual void draw(ofEventArgs&) { draw(); }
    virtual void exit(ofEventArgs&) { exit(); }
    virtual void windowResized(ofResizeEventArgs& resize) {
        windowResized(resize.width, resize.height);
    }
    virtual void keyPressed(ofKeyEventArgs& key) { keyPressed(key.key); }
    virtual void keyReleased(ofKeyEventArgs& key) { keyReleased(key.key); }
    virtual void mouseMoved(ofMouseEventArgs& mouse) {
        // Stored before forwarding, so an override that reads mouseX or mouseY sees this event's
        // position.
        setMouse(mouse);
        mouseMoved(mouseX, mouseY);
    }
    virtual void mouseDragged(ofMouseEventArgs& mouse) {
        setMouse(mouse);
        mouseDragged(mouseX, mouseY, mouse.button);
    }
    virtual void mousePressed(ofMouseEventArgs& mouse) {
        setMouse(mouse);
        mousePressed(mouseX, mouseY, mouse.button);
    }
    virtual void mouseReleased(ofMouseEventArgs& mouse) {
        setMouse(mouse);
        mouseReleased(mouseX, mouseY, mouse.button);
    }
    virtual void windowEntry(ofEntryEventArgs& entry) { windowEntry(entry.state); }
    // dragEvent gets its own copy, so changes it makes do not reach drag.
    virtual void dragged(ofDragInfo& drag) { dragEvent(drag); }
    virtual void messageReceived(ofMessage& message) { gotMessage(message); }

    // The last mouse position, in pixels.
    int mouseX = 0, mouseY = 0;

private:
    void setMouse(const ofMouseEventArgs& mouse) {
        // The cast drops the fraction toward zero: 12.9 becomes 12, and -0.5 becomes 0.
        mouseX = static_cast<int>(mouse.x);
        mouseY = static_cast<int>(mouse.y);
    }
};
