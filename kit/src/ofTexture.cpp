#include "ofTexture.h"

#include "ofGLReady.h"

#include <GL/glew.h>

#include <atomic>
#include <utility>

namespace {
std::atomic<uint64_t> gUploads{0};
} // namespace

uint64_t ofTexture::getUploadCount() {
    return gUploads.load();
}

int ofGetRowAlignment(int rowBytes) {
    if (rowBytes % 8 == 0) return 8;
    if (rowBytes % 4 == 0) return 4;
    if (rowBytes % 2 == 0) return 2;
    return 1;
}

ofTexture::~ofTexture() {
    clear();
}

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
    // The GL storage is made at the first upload: images that are copied but never drawn
    // (the per-blob copies of the camera image) then cost no GL texture at all.
}

void ofTexture::createStorage() {
    glPushAttrib(GL_TEXTURE_BIT);
    glGenTextures(1, &id_);
    glBindTexture(GL_TEXTURE_2D, id_);
    // Bilinear both ways, no mipmaps, clamped so the border texels do not bleed in.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    glTexImage2D(GL_TEXTURE_2D, 0, format_, width_, height_, 0, format_, GL_UNSIGNED_BYTE, nullptr);
    glPopAttrib();
}

void ofTexture::loadData(const unsigned char* data, int width, int height, int glFormat) {
    // A new size or format means a new texture.
    if (width != width_ || height != height_ || glFormat != format_)
        allocate(width, height, glFormat);
    if (!isAllocated() || data == nullptr || !ofIsGLReady()) return;
    if (id_ == 0) createStorage();
    const int channels = glFormat == GL_RGB ? 3 : glFormat == GL_RGBA ? 4 : 1;
    glPushAttrib(GL_TEXTURE_BIT);
    glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
    // Rows are tight: the alignment must divide the row length or odd widths shear.
    glPixelStorei(GL_UNPACK_ALIGNMENT, ofGetRowAlignment(width * channels));
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
    glBindTexture(GL_TEXTURE_2D, id_);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, glFormat, GL_UNSIGNED_BYTE, data);
    glPopClientAttrib();
    glPopAttrib();
    gUploads.fetch_add(1);
}

void ofTexture::draw(float x, float y, float w, float h) const {
    if (id_ == 0 || !ofIsGLReady()) return;
    // The texel colour times the current colour; the top row at y.
    const GLfloat xy[8] = {x, y, x + w, y, x + w, y + h, x, y + h};
    static const GLfloat uv[8] = {0, 0, 1, 0, 1, 1, 0, 1};
    glPushAttrib(GL_ENABLE_BIT | GL_TEXTURE_BIT);
    glPushClientAttrib(GL_CLIENT_VERTEX_ARRAY_BIT);
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, id_);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glVertexPointer(2, GL_FLOAT, 0, xy);
    glTexCoordPointer(2, GL_FLOAT, 0, uv);
    glDrawArrays(GL_QUADS, 0, 4);
    glPopClientAttrib();
    glPopAttrib();
}

void ofTexture::draw(float x, float y) const {
    draw(x, y, getWidth(), getHeight());
}
