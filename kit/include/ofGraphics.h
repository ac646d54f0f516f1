#pragma once
// The kit's renderer over fixed-function OpenGL: background and clear, the screen projection,
// one current drawing style for the whole run, the transform stack, outlines and bitmap text.
// Every operation that changes GL state beyond the current colour restores what it changed.
#include "ofTypes.h"

#include <string>
#include <vector>

enum ofRectMode { OF_RECTMODE_CORNER = 0, OF_RECTMODE_CENTER = 1 };
enum ofBlendMode { OF_BLENDMODE_DISABLED = 0, OF_BLENDMODE_ALPHA = 1 };

// The drawing style. Defaults: opaque white, filled, 1-pixel lines, corner mode, no smoothing.
struct ofStyle {
    ofColor color{255, 255, 255, 255};
    bool bFill = true;
    float lineWidth = 1.0f;
    ofRectMode rectMode = OF_RECTMODE_CORNER;
    bool smoothing = false;
    ofBlendMode blendingMode = OF_BLENDMODE_DISABLED;
};

// Renderer seam used by the window and the loop.
void ofSetupGraphicDefaults();                       // style to defaults, pushed into GL
void ofBackground(int r, int g, int b, int a = 255); // records the background and clears at once
void ofClearToBackground();                          // clear colour + depth to the background
ofColor ofGetBackground();                           // the recorded background colour
void ofViewport(int x, int y, int w, int h);         // x, y measured from the bottom-left (GL)
void ofSetupScreen(int w, int h);                    // 2D pixels: origin top-left, y down
void ofEnableAlphaBlending();
void ofDisableAlphaBlending();
// The viewport's size: during draw, the window's drawable; 0 without a GL context.
int ofGetViewportWidth();
int ofGetViewportHeight();

// The style stack.
void ofPushStyle();
void ofPopStyle(); // an unmatched pop is logged and ignored
const ofStyle& ofGetStyle();
void ofSetStyle(const ofStyle& style); // applies every field to GL
void ofFill();
void ofNoFill();
bool ofGetFill();
void ofSetColor(int r, int g, int b, int a = 255);
void ofSetColor(const ofColor& color);
void ofSetHexColor(int hex); // 0xRRGGBB, alpha 255
void ofSetLineWidth(float width);
void ofSetRectMode(ofRectMode mode);
void ofEnableSmoothing();
void ofDisableSmoothing();

// Shapes in the current style. Outlines pass through pixel centres: an outline of
// (x, y, w, h) lights columns x and x + w and rows y and y + h.
void ofRect(float x, float y, float w, float h);
void ofRect(const ofRectangle& r);
void ofLine(float x1, float y1, float x2, float y2);
void ofDrawPolyline(const std::vector<ofPoint>& points, bool closed); // outline in current colour
void ofCircle(float x, float y, float radius); // filled disc, or with fill off its outline

// The picture drawn so far into the window's back buffer (what the next swap shows): the
// w x h pixels from the window's top-left corner, R, G, B, top row first. False, with rgb
// emptied, without a GL context or a size.
bool ofGrabScreen(int w, int h, std::vector<unsigned char>& rgb);

// The transform stack (model-view).
void ofPushMatrix();
void ofPopMatrix();
void ofTranslate(float x, float y, float z = 0.0f);
void ofScale(float x, float y, float z = 1.0f);

// One line of text in the kit's 8 x 13 fixed-pitch font: first cell's left edge at x,
// baseline at y (glyphs stand on row y - 1); 8 pixels per character. Set pixels only,
// in the current colour, opaque.
void ofDrawBitmapString(const std::string& text, float x, float y);
