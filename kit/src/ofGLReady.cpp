#include "ofGLReady.h"

#include "ofBitmapFont.h"

#include <atomic>

namespace {
std::atomic<bool> gGLReady{false};
} // namespace

bool ofIsGLReady() {
    return gGLReady.load(std::memory_order_acquire);
}

void ofSetGLReady(bool ready) {
    // The kit's own GL objects go with the context they were made in.
    if (!ready && ofIsGLReady()) ofBitmapFontRelease();
    gGLReady.store(ready, std::memory_order_release);
}
