#include "ofTexture.h"

#include <GL/glew.h>

#include <atomic>
#include <utility>

namespace {
std::atomic<bool> gGLReady{false};
std::atomic<uint64_t> gUploads{0};
} // namespace

bool ofIsGLReady() { return gGLReady.load(std::memory_order_acquire); }
void ofSetGLReady(bool ready) { gGLReady.store(ready, std::memory_order_release); }
uint64_t ofTexture::getUploadCount() { return gUploads.load(); }

int ofGetRowAlignment(int rowBytes) {
    if (rowBytes % 8 == 0) return 8;
    if (rowBytes % 4 == 0) return 4;
    if (rowBytes % 2 == 0) return 2;
    return 1;
}

ofTexture::~ofTexture() { clear(); }

ofTexture::ofTexture(ofTexture&& other) noexcept
    : width_(std::exchange(other.width_, 0)), height_(std::exchange(other.height_, 0)),
      format_(std::exchange(other.format_, 0)), id_(std::exchange(other.id_, 0u)) {}

ofTexture& ofTexture::operator=(ofTexture&& other) noexcept {
    if (this != &other) {
        clear();
        width_ = std::exchange(other.width_, 0);
        height_ = std::exchange(other.height_, 0);
        format_ = std::exchange(other.format_, 0);
        id_ = std::exchange(other.id_, 0u);
    }
    return *this;
}

void ofTexture::clear() {
    if (id_ != 0 && ofIsGLReady()) glDeleteTextures(1, &id_);
    id_ = 0;
    width_ = height_ = format_ = 0;
}

void ofTexture::allocate(int width, int height, int glFormat) {
    clear();
    if (width <= 0 || height <= 0) return;
    width_ = width;
    height_ = height;
    format_ = glFormat;
    if (!ofIsGLReady()) return;
    glGenTextures(1, &id_);
    glBindTexture(GL_TEXTURE_2D, id_);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexImage2D(GL_TEXTURE_2D, 0, glFormat, width, height, 0, glFormat, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
}

void ofTexture::loadData(const unsigned char* data, int width, int height, int glFormat) {
    if (width != width_ || height != height_ || glFormat != format_ || (id_ == 0 && ofIsGLReady()))
        allocate(width, height, glFormat);
    if (id_ == 0 || data == nullptr) return;
    const int channels = glFormat == GL_RGB ? 3 : glFormat == GL_RGBA ? 4 : 1;
    GLint previousAlignment = 4;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &previousAlignment);
    glPixelStorei(GL_UNPACK_ALIGNMENT, ofGetRowAlignment(width * channels));
    glBindTexture(GL_TEXTURE_2D, id_);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, glFormat, GL_UNSIGNED_BYTE, data);
    glBindTexture(GL_TEXTURE_2D, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, previousAlignment);
    gUploads.fetch_add(1);
}

void ofTexture::draw(float x, float y, float w, float h) const {
    if (id_ == 0) return;
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, id_);
    glBegin(GL_QUADS);
    glTexCoord2f(0, 0); glVertex2f(x, y);
    glTexCoord2f(1, 0); glVertex2f(x + w, y);
    glTexCoord2f(1, 1); glVertex2f(x + w, y + h);
    glTexCoord2f(0, 1); glVertex2f(x, y + h);
    glEnd();
    glBindTexture(GL_TEXTURE_2D, 0);
    glDisable(GL_TEXTURE_2D);
}

void ofTexture::draw(float x, float y) const { draw(x, y, getWidth(), getHeight()); }
