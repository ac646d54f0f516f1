#pragma once
#include "gl_window.h"
#include "ofGraphics.h"

#include <gtest/gtest.h>

// Every test starts from the kit's graphics defaults on a frame cleared to gray 100, with
// the screen projection set, as the display step leaves it before the application's draw.
class DrawTest : public ::testing::Test {
protected:
    static constexpr uint8_t kBackground = 100;
    void SetUp() override {
        window = &GLTestWindow::get();
        ASSERT_TRUE(window->ok()) << window->error();
        ofSetupGraphicDefaults();
        ofEnableAlphaBlending();
        ofBackground(kBackground, kBackground, kBackground);
        window->beginFrame();
    }
    GLTestWindow* window = nullptr;
};
