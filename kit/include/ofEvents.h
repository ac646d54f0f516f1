#pragma once
// Event-argument types and a small listener registry. The runner registers the application's
// event-argument operations here and notifies them from the loop and the window callbacks.
#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ofTypes.h"

class ofBaseApp;

struct ofEventArgs {};

struct ofKeyEventArgs : ofEventArgs {
    enum Type { Pressed, Released };
    Type type = Pressed;
    int key = 0;
};

struct ofMouseEventArgs : ofEventArgs {
    enum Type { Pressed, Moved, Released, Dragged };
    Type type = Moved;
    float x = 0, y = 0;
    int button = 0;
};

struct ofResizeEventArgs : ofEventArgs {
    int width = 0, height = 0;
};

struct ofEntryEventArgs : ofEventArgs {
    int state = 0; // 1 entered, 0 left
};

struct ofDragInfo {
    std::vector<std::string> files;
    ofPoint position;
};

struct ofMessage {
    ofMessage() = default;
    explicit ofMessage(std::string text) : message(std::move(text)) {}
    std::string message;
};

// Listeners are called in the order they were added. A listener is identified by its owner
// and its operation, so the same pair is added once and removed by that pair.
template <class Args> class ofEvent {
public:
    using Listener = std::function<void(Args&)>;

    void add(const void* owner, const std::string& key, Listener fn) {
        if (find(owner, key) != entries_.end()) return;
        entries_.push_back({owner, key, std::move(fn)});
    }
    void remove(const void* owner, const std::string& key) {
        auto it = find(owner, key);
        if (it != entries_.end()) entries_.erase(it);
    }
    void notify(Args& args) {
        // A listener may add or remove listeners while we run, so iterate over a snapshot.
        const std::vector<Entry> snapshot = entries_;
        for (const Entry& e : snapshot)
            e.fn(args);
    }
    std::size_t size() const { return entries_.size(); }

private:
    struct Entry {
        const void* owner;
        std::string key;
        Listener fn;
    };
    typename std::vector<Entry>::iterator find(const void* owner, const std::string& key) {
        return std::find_if(entries_.begin(), entries_.end(),
                            [&](const Entry& e) { return e.owner == owner && e.key == key; });
    }
    std::vector<Entry> entries_;
};

namespace ofEventDetail {
// Member-function pointers have no ordering or hash; their bytes identify them well enough.
template <class Method> std::string methodKey(Method method) {
    std::string key(sizeof(Method), '\0');
    std::memcpy(key.data(), &method, sizeof(Method));
    return key;
}
} // namespace ofEventDetail

template <class Args, class Obj, class Base>
void ofAddListener(ofEvent<Args>& event, Obj* obj, void (Base::*method)(Args&)) {
    event.add(obj, ofEventDetail::methodKey(method), [obj, method](Args& a) { (obj->*method)(a); });
}

template <class Args, class Obj, class Base>
void ofRemoveListener(ofEvent<Args>& event, Obj* obj, void (Base::*method)(Args&)) {
    event.remove(obj, ofEventDetail::methodKey(method));
}

// The kit's own events, one per role of the application's event-argument operations.
struct ofCoreEvents {
    ofEvent<ofEventArgs> setup, update, draw, exit;
    ofEvent<ofResizeEventArgs> windowResized;
    ofEvent<ofKeyEventArgs> keyPressed, keyReleased;
    ofEvent<ofMouseEventArgs> mouseMoved, mouseDragged, mousePressed, mouseReleased;
    ofEvent<ofEntryEventArgs> windowEntered;
    ofEvent<ofDragInfo> fileDragEvent;
    ofEvent<ofMessage> messageEvent;
};

ofCoreEvents& ofEvents();

// Register or remove every event-argument operation of the application object.
void ofAddAppListeners(ofBaseApp* app);
void ofRemoveAppListeners(ofBaseApp* app);

// Dispatch helpers used by the loop and the window's input callbacks.
void ofNotifySetup();
void ofNotifyUpdate();
void ofNotifyDraw();
void ofNotifyExit();
void ofNotifyKeyPressed(int key);
void ofNotifyKeyReleased(int key);
void ofNotifyMouseMoved(float x, float y);
void ofNotifyMouseDragged(float x, float y, int button);
void ofNotifyMousePressed(float x, float y, int button);
void ofNotifyMouseReleased(float x, float y, int button);
void ofNotifyWindowResized(int width, int height);
void ofNotifyWindowEntry(int state);
void ofNotifyDragEvent(ofDragInfo info);
void ofSendMessage(ofMessage message);
