#pragma once
// A 2D texture holding a copy of an image's pixels for drawing. Bilinear, clamped, no mipmaps.
// It records its size at allocate and makes the GL texture at the first upload, so an image
// that is never drawn costs no GL storage; without a current GL context uploads are skipped.
#include <cstdint>

class ofTexture {
public:
    ofTexture() = default;
    ~ofTexture();
    ofTexture(const ofTexture&) = delete; // a GL name has one owner
    ofTexture& operator=(const ofTexture&) = delete;
    ofTexture(ofTexture&& other) noexcept;
    ofTexture& operator=(ofTexture&& other) noexcept;

    void allocate(int width, int height, int glFormat); // GL_LUMINANCE or GL_RGB
    void loadData(const unsigned char* data, int width, int height, int glFormat); // rows tight
    void draw(float x, float y, float w, float h) const; // textured quad, top row at the top
    void draw(float x, float y) const;                   // at its own size
    void clear();                                        // release the GL name
    bool isAllocated() const { return width_ > 0 && height_ > 0; }
    float getWidth() const { return static_cast<float>(width_); }
    float getHeight() const { return static_cast<float>(height_); }
    unsigned int getTextureId() const { return id_; }

    static uint64_t getUploadCount(); // data uploads so far in the process (for tests)

private:
    void createStorage(); // the GL texture at the recorded size and format
    int width_ = 0, height_ = 0, format_ = 0;
    unsigned int id_ = 0;
};

int ofGetRowAlignment(int rowBytes); // largest of 8, 4, 2, 1 dividing the row length
