#pragma once
// Common base of the add-on's images: an 8-bit image whose rows are padded in memory to a
// multiple of 4 bytes, viewed by OpenCV through a cv::Mat header over our own buffer, plus a
// display texture that drawing refreshes when the image is marked changed.
#include "ofTexture.h"

#include <opencv2/core.hpp>

#include <string>
#include <vector>

class ofxCvImage {
public:
    virtual ~ofxCvImage() = default;

    // Fresh image of this size (zero pixels); an allocated image is released first.
    void allocate(int w, int h);
    // Releases pixels and texture; the image becomes unallocated.
    virtual void clear();

    // Marks the display texture and the tight pixel copy stale. Call after writing into
    // getCvImage() directly; every write through the image's own operations does it.
    void flagImageChanged();
    void setUseTexture(bool use);

    float getWidth() const { return static_cast<float>(width); }
    float getHeight() const { return static_cast<float>(height); }
    int getChannels() const { return channels_; }
    // Row length in memory, a multiple of 4 bytes.
    size_t getRowStride() const { return stride_; }

    // The OpenCV view of the pixels (rows padded). Writing into it behind the image needs a
    // flagImageChanged() afterwards.
    cv::Mat& getCvImage() { return cvImage_; }
    const cv::Mat& getCvImage() const { return cvImage_; }

    // Pixels as tightly packed rows of width * channels bytes (a cached copy when rows are
    // padded). Null when unallocated.
    unsigned char* getPixels();

    // Implemented with the kit's drawing (ofxCvDraw.cpp): refreshes the texture when marked
    // changed, then draws it stretched to the rectangle.
    virtual void draw(float x, float y, float w, float h);
    void draw(float x, float y);

    int width = 0;
    int height = 0;
    bool bAllocated = false;

    ofTexture tex;
    bool bUseTexture = true;
    bool bTextureDirty = true;

    // GL pixel format of the texture (GL_LUMINANCE or GL_RGB).
    int getGlFormat() const;

protected:
    explicit ofxCvImage(int channels);
    // Independent copy: own pixels, own (not yet filled) texture.
    ofxCvImage(const ofxCvImage& other);
    ofxCvImage(ofxCvImage&& other) noexcept;
    // Plain assignment is handled by the derived classes, with their size rules.
    ofxCvImage& operator=(const ofxCvImage&) = delete;

    virtual const char* className() const = 0;

    // The shared body of the derived setFromPixels: rejects zero sizes, (re)allocates with
    // the notice lines, copies row by row; rows of the source are rowBytes apart (0: tight).
    void setFromPixelsImpl(const unsigned char* pixels, int w, int h, size_t rowBytes = 0);
    // Its checks and (re)allocation alone; false when nothing may be written.
    bool prepareFill(const unsigned char* pixels, int w, int h);
    // Size rule shared by the assignments: an unallocated destination is allocated at the
    // source's size, a size mismatch is logged. False when nothing may be written.
    bool prepareAssignmentFrom(const ofxCvImage& source);
    // Same size, same channels: plain copy, marks changed.
    void copyPixelsFrom(const ofxCvImage& other);
    // Same size, same channels: exchanges the pixel storage with other (which is about to be
    // dropped), marks both changed. False, with nothing done, when they differ.
    bool takePixelsFrom(ofxCvImage& other);
    // The OpenCV header must still view our buffer; an outside call that re-created it
    // (another size or type) is undone here.
    void rebindIfDetached();

    cv::Mat cvImage_;

private:
    void bind();

    int channels_;
    size_t stride_ = 0;
    std::vector<unsigned char> storage_;   // height * stride_ bytes
    std::vector<unsigned char> tightCopy_; // only used when rows are padded
    bool pixelsDirty_ = true;
};
