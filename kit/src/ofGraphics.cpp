#include "ofGraphics.h"

#include "ofBitmapFont.h"
#include "ofGLReady.h"
#include "ofLog.h"

#include <GL/glew.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace {

// The kit's renderer state: one current style for the whole run, its saved copies, and the
// background. Touched only on the main thread.
struct RendererState {
    ofStyle style;
    std::vector<ofStyle> saved;
    float background[4] = {200.0f / 255.0f, 200.0f / 255.0f, 200.0f / 255.0f, 1.0f};
};

RendererState& state() {
    static RendererState s;
    return s;
}

void applyColor(const ofColor& c) {
    if (ofIsGLReady()) glColor4ub(c.r, c.g, c.b, c.a);
}

void applyBlending(ofBlendMode mode) {
    if (!ofIsGLReady()) return;
    if (mode == OF_BLENDMODE_ALPHA) {
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    } else {
        glDisable(GL_BLEND);
    }
}

// Smoothing covers both line antialiasing and multisampling: with it off, 1-pixel lines and
// shape edges land on whole pixels.
void applySmoothing(bool on) {
    if (!ofIsGLReady()) return;
    if (on) {
        glEnable(GL_LINE_SMOOTH);
        glEnable(GL_MULTISAMPLE);
    } else {
        glDisable(GL_LINE_SMOOTH);
        glDisable(GL_MULTISAMPLE);
    }
}

void applyStyle(const ofStyle& s) {
    applyColor(s.color);
    if (ofIsGLReady()) glLineWidth(s.lineWidth);
    applySmoothing(s.smoothing);
    applyBlending(s.blendingMode);
}

// Shifts everything drawn in its scope by half a window pixel right and down, so that lines
// given on whole coordinates run through pixel centres instead of along pixel edges, where
// rasterisation would pick either neighbour. Works in clip space, so it is half a pixel
// whatever the model-view scale.
class PixelCentreScope {
public:
    PixelCentreScope() {
        GLint vp[4] = {0, 0, 1, 1};
        glGetIntegerv(GL_VIEWPORT, vp);
        GLfloat projection[16];
        glGetFloatv(GL_PROJECTION_MATRIX, projection);
        glMatrixMode(GL_PROJECTION);
        glPushMatrix();
        glLoadIdentity();
        glTranslatef(vp[2] > 0 ? 1.0f / static_cast<float>(vp[2]) : 0.0f,
                     vp[3] > 0 ? -1.0f / static_cast<float>(vp[3]) : 0.0f, 0.0f);
        glMultMatrixf(projection);
        glMatrixMode(GL_MODELVIEW);
    }
    ~PixelCentreScope() {
        glMatrixMode(GL_PROJECTION);
        glPopMatrix();
        glMatrixMode(GL_MODELVIEW);
    }
    PixelCentreScope(const PixelCentreScope&) = delete;
    PixelCentreScope& operator=(const PixelCentreScope&) = delete;
};

void drawVertices(GLenum mode, const GLfloat* xyz, GLsizei count, GLsizei stride) {
    glPushClientAttrib(GL_CLIENT_VERTEX_ARRAY_BIT);
    glEnableClientState(GL_VERTEX_ARRAY);
    glVertexPointer(3, GL_FLOAT, stride, xyz);
    glDrawArrays(mode, 0, count);
    glPopClientAttrib();
}

// Lines through pixel centres, plus a point on every vertex: rasterisers that fill lines as
// thin rectangles leave out the far end of each segment, which would drop the last pixel of
// an open polyline and one corner of a closed loop.
void drawLines(GLenum mode, const GLfloat* xyz, GLsizei count, GLsizei stride) {
    PixelCentreScope centres;
    glPushAttrib(GL_POINT_BIT);
    glPointSize(state().style.lineWidth);
    drawVertices(mode, xyz, count, stride);
    drawVertices(GL_POINTS, xyz, count, stride);
    glPopAttrib();
}

} // namespace

void ofSetupGraphicDefaults() {
    RendererState& s = state();
    s.style = ofStyle{};
    s.saved.clear();
    if (!ofIsGLReady()) return;
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_LIGHTING);
    glDisable(GL_TEXTURE_2D);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    applyStyle(s.style);
}

void ofBackground(int r, int g, int b, int a) {
    RendererState& s = state();
    s.background[0] = static_cast<float>(r) / 255.0f;
    s.background[1] = static_cast<float>(g) / 255.0f;
    s.background[2] = static_cast<float>(b) / 255.0f;
    s.background[3] = static_cast<float>(a) / 255.0f;
    ofClearToBackground();
}

void ofClearToBackground() {
    if (!ofIsGLReady()) return;
    const float* c = state().background;
    glClearColor(c[0], c[1], c[2], c[3]);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

ofColor ofGetBackground() {
    const float* c = state().background;
    auto byte = [](float v) {
        return static_cast<uint8_t>(std::lround(std::min(1.0f, std::max(0.0f, v)) * 255.0f));
    };
    return {byte(c[0]), byte(c[1]), byte(c[2]), byte(c[3])};
}

void ofViewport(int x, int y, int w, int h) {
    if (ofIsGLReady()) glViewport(x, y, w, h);
}

namespace {
std::array<GLint, 4> viewport() {
    std::array<GLint, 4> vp{0, 0, 0, 0};
    if (ofIsGLReady()) glGetIntegerv(GL_VIEWPORT, vp.data());
    return vp;
}
} // namespace

int ofGetViewportWidth() {
    return viewport()[2];
}

int ofGetViewportHeight() {
    return viewport()[3];
}

void ofSetupScreen(int w, int h) {
    if (!ofIsGLReady() || w <= 0 || h <= 0) return;
    // 60-degree vertical field of view; the eye sits where the z = 0 plane spans exactly
    // h units vertically, so one unit is one pixel there.
    const double halfFov = 30.0 * 3.14159265358979323846 / 180.0;
    const double tanHalf = std::tan(halfFov);
    const double dist = (h / 2.0) / tanHalf;
    const double nearDist = dist / 10.0, farDist = dist * 10.0;
    const double aspect = static_cast<double>(w) / h;
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glFrustum(-nearDist * tanHalf * aspect, nearDist * tanHalf * aspect, -nearDist * tanHalf,
              nearDist * tanHalf, nearDist, farDist);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    // Eye at the screen centre; flip y so the origin is top-left and y grows downward.
    glTranslated(-w / 2.0, h / 2.0, -dist);
    glScaled(1.0, -1.0, 1.0);
}

void ofEnableAlphaBlending() {
    state().style.blendingMode = OF_BLENDMODE_ALPHA;
    applyBlending(OF_BLENDMODE_ALPHA);
}

void ofDisableAlphaBlending() {
    state().style.blendingMode = OF_BLENDMODE_DISABLED;
    applyBlending(OF_BLENDMODE_DISABLED);
}

void ofPushStyle() {
    state().saved.push_back(state().style);
}

void ofPopStyle() {
    RendererState& s = state();
    if (s.saved.empty()) {
        ofLogWarning("ofGraphics") << "ofPopStyle without a matching ofPushStyle";
        return;
    }
    s.style = s.saved.back();
    s.saved.pop_back();
    applyStyle(s.style);
}

const ofStyle& ofGetStyle() {
    return state().style;
}

void ofSetStyle(const ofStyle& style) {
    state().style = style;
    applyStyle(style);
}

void ofFill() {
    state().style.bFill = true;
}
void ofNoFill() {
    state().style.bFill = false;
}
bool ofGetFill() {
    return state().style.bFill;
}

void ofSetColor(int r, int g, int b, int a) {
    auto byte = [](int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); };
    ofSetColor(ofColor{byte(r), byte(g), byte(b), byte(a)});
}

void ofSetColor(const ofColor& color) {
    state().style.color = color;
    applyColor(color);
}

void ofSetHexColor(int hex) {
    ofSetColor(ofColor::fromHex(hex, 255));
}

void ofSetLineWidth(float width) {
    state().style.lineWidth = width;
    if (ofIsGLReady()) glLineWidth(width);
}

void ofSetRectMode(ofRectMode mode) {
    state().style.rectMode = mode;
}

void ofEnableSmoothing() {
    state().style.smoothing = true;
    applySmoothing(true);
}

void ofDisableSmoothing() {
    state().style.smoothing = false;
    applySmoothing(false);
}

void ofRect(float x, float y, float w, float h) {
    if (!ofIsGLReady()) return;
    const ofStyle& s = state().style;
    if (s.rectMode == OF_RECTMODE_CENTER) {
        x -= w / 2.0f;
        y -= h / 2.0f;
    }
    const GLfloat corners[12] = {x, y, 0, x + w, y, 0, x + w, y + h, 0, x, y + h, 0};
    if (s.bFill) {
        drawVertices(GL_QUADS, corners, 4, 0);
    } else {
        drawLines(GL_LINE_LOOP, corners, 4, 0);
    }
}

void ofRect(const ofRectangle& r) {
    ofRect(r.x, r.y, r.width, r.height);
}

void ofLine(float x1, float y1, float x2, float y2) {
    if (!ofIsGLReady()) return;
    const GLfloat ends[6] = {x1, y1, 0, x2, y2, 0};
    drawLines(GL_LINES, ends, 2, 0);
}

void ofDrawPolyline(const std::vector<ofPoint>& points, bool closed) {
    if (!ofIsGLReady() || points.empty()) return;
    static_assert(sizeof(ofPoint) == 3 * sizeof(float), "ofPoint must be three packed floats");
    drawLines(closed ? GL_LINE_LOOP : GL_LINE_STRIP, &points.front().x,
              static_cast<GLsizei>(points.size()), sizeof(ofPoint));
}

void ofCircle(float x, float y, float radius) {
    if (!ofIsGLReady() || radius <= 0) return;
    // Enough segments that the edge stays within a tenth of a pixel of the true circle.
    const int segments = std::clamp(
        static_cast<int>(std::ceil(3.14159265f / std::acos(1.0f - 0.1f / std::max(radius, 0.1f)))),
        8, 256);
    std::vector<GLfloat> xyz;
    xyz.reserve(static_cast<size_t>(segments + 2) * 3);
    if (state().style.bFill) xyz.insert(xyz.end(), {x, y, 0});
    for (int i = 0; i <= segments; ++i) {
        const float a = 6.28318531f * static_cast<float>(i) / static_cast<float>(segments);
        xyz.insert(xyz.end(), {x + radius * std::cos(a), y + radius * std::sin(a), 0});
    }
    if (state().style.bFill) {
        drawVertices(GL_TRIANGLE_FAN, xyz.data(), static_cast<GLsizei>(xyz.size() / 3), 0);
    } else {
        drawLines(GL_LINE_LOOP, xyz.data(), segments, 0);
    }
}

bool ofGrabScreen(int w, int h, std::vector<unsigned char>& rgb) {
    rgb.clear();
    if (!ofIsGLReady() || w <= 0 || h <= 0) return false;
    const size_t row = static_cast<size_t>(w) * 3;
    rgb.resize(row * static_cast<size_t>(h));
    // Tight rows from the back buffer; the pack state and the read buffer are put back.
    glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
    glPushAttrib(GL_PIXEL_MODE_BIT);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glPixelStorei(GL_PACK_SKIP_ROWS, 0);
    glPixelStorei(GL_PACK_SKIP_PIXELS, 0);
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, w, h, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
    glPopAttrib();
    glPopClientAttrib();
    // GL's rows run bottom up.
    std::vector<unsigned char> swap(row);
    for (size_t top = 0, bottom = static_cast<size_t>(h) - 1; top < bottom; ++top, --bottom) {
        std::memcpy(swap.data(), &rgb[top * row], row);
        std::memcpy(&rgb[top * row], &rgb[bottom * row], row);
        std::memcpy(&rgb[bottom * row], swap.data(), row);
    }
    return true;
}

void ofPushMatrix() {
    if (ofIsGLReady()) glPushMatrix();
}

void ofPopMatrix() {
    if (ofIsGLReady()) glPopMatrix();
}

void ofTranslate(float x, float y, float z) {
    if (ofIsGLReady()) glTranslatef(x, y, z);
}

void ofScale(float x, float y, float z) {
    if (ofIsGLReady()) glScalef(x, y, z);
}

void ofDrawBitmapString(const std::string& text, float x, float y) {
    if (!ofIsGLReady() || text.empty()) return;
    ofBitmapFontDraw(text, x, y);
}
