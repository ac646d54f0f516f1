#include <cstdio>

#include "ofApp.h"
#include "options.h"

int main(int argc, char** argv) {
    const ParsedOptions parsed = parseOptions(argc, argv);
    if (!parsed.run) {
        std::fputs(parsed.out.c_str(), stdout);
        std::fputs(parsed.err.c_str(), stderr);
        return parsed.exitStatus;
    }

    ofSetupOpenGL(1024, 768, 0);
    // Value-initialised: every int member starts at 0. The kit takes ownership.
    ofApp* app = new ofApp();
    app->options = parsed.options;
    ofRunApp(app);
    return 0;
}
