#include "ofApp.h"

int main() {
    ofSetupOpenGL(1024, 768, 0);
    // Value-initialised: every int member starts at 0. The kit takes ownership.
    ofRunApp(new ofApp());
    return 0;
}
