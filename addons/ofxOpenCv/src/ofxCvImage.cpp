/*
 * Holds an image's pixels in one padded buffer, storage_, and keeps everything that depends on it
 * in step. cvImage_ is only a header over that buffer, while tightCopy_ and tex are made from it.
 * Outside OpenCV calls can swap the header for another, so rebindIfDetached() brings stray pixels
 * home before the buffer is read or handed over. Fills and assignments first pass prepareFill() or
 * prepareAssignmentFrom(), which settle the size, then write and end in flagImageChanged(). When
 * the buffer moves or changes shape, bind() must run again before the header is used.
 */
#include "ofxCvImage.h"

#include "ofLog.h"

#include <GL/gl.h>

#include <cstring>
#include <utility>

namespace {
// OpenCV's default row alignment, kept explicitly so the padding does not depend on how the
// pixels were allocated.
size_t paddedRowBytes(int width, int channels) {
    // Rounds up to the next multiple of 4: 5 pixels of 3 channels are 15 bytes, (15 + 3) & ~3 =
    // 16, while 16 stays 16. Widening before the multiplication keeps the product out of int range
    // limits.
    return (static_cast<size_t>(width) * static_cast<size_t>(channels) + 3u) & ~size_t(3);
}
} // namespace

ofxCvImage::ofxCvImage(int channels) : channels_(channels) {}

ofxCvImage::ofxCvImage(const ofxCvImage& other)
    : bUseTexture(other.bUseTexture), channels_(other.channels_) {
    // A copy of an unallocated image takes over just the channel count and the texture setting.
    if (!other.bAllocated) return;
    width = other.width;
    height = other.height;
    stride_ = paddedRowBytes(width, channels_);
    // One copy of the pixels (this runs per blob per frame); only a header that OpenCV
    // re-created away from the source's storage needs its pixels taken over afterwards.
    storage_ = other.storage_;
    bind();
    bAllocated = true;
    if (bUseTexture) tex.allocate(width, height, getGlFormat());
    const cv::Mat& source = other.cvImage_;
    // copyTo() writes in place only when size and type already match, so a source header of
    // another shape is passed over and the copied storage_ stands.
    if (source.data != other.storage_.data() && source.rows == height && source.cols == width &&
        source.type() == cvImage_.type())
        source.copyTo(cvImage_);
    flagImageChanged();
}

ofxCvImage::ofxCvImage(ofxCvImage&& other) noexcept
    : tex(std::move(other.tex)), bUseTexture(other.bUseTexture), channels_(other.channels_) {
    // Must come before the buffer is moved out: pixels sitting in a detached header would
    // otherwise be lost with it.
    other.rebindIfDetached();
    width = std::exchange(other.width, 0);
    height = std::exchange(other.height, 0);
    bAllocated = std::exchange(other.bAllocated, false);
    bTextureDirty = std::exchange(other.bTextureDirty, true);
    stride_ = std::exchange(other.stride_, 0);
    storage_ = std::move(other.storage_);
    tightCopy_ = std::move(other.tightCopy_);
    pixelsDirty_ = std::exchange(other.pixelsDirty_, true);
    other.storage_.clear();
    other.tightCopy_.clear();
    other.cvImage_.release();
    // The header needs width, height, stride_ and storage_ in their final state, hence last.
    if (bAllocated) bind();
}

// The header neither owns nor counts references to storage_, so it dangles once the vector
// reallocates.
void ofxCvImage::bind() {
    cvImage_ = cv::Mat(height, width, CV_8UC(channels_), storage_.data(), stride_);
}

int ofxCvImage::getGlFormat() const {
    return channels_ == 3 ? GL_RGB : GL_LUMINANCE;
}

void ofxCvImage::allocate(int w, int h) {
    if (bAllocated) {
        ofLogVerbose("ofxCvImage") << "allocate(): reallocating";
        // Runs before the size check, so a call with a bad size leaves a previously allocated
        // image unallocated.
        clear();
    }
    if (w <= 0 || h <= 0) {
        ofLogError(className()) << "allocate(): width and height must be positive: " << w << " "
                                << h;
        return;
    }
    width = w;
    height = h;
    stride_ = paddedRowBytes(w, channels_);
    storage_.assign(stride_ * static_cast<size_t>(h), 0);
    bind();
    bAllocated = true;
    if (bUseTexture) tex.allocate(w, h, getGlFormat());
    flagImageChanged();
}

void ofxCvImage::clear() {
    cvImage_.release(); // only the header: the pixels are ours
    // Swapping with an empty temporary gives the memory back; the vector's own clear() would keep
    // its capacity.
    std::vector<unsigned char>().swap(storage_);
    std::vector<unsigned char>().swap(tightCopy_);
    tex.clear();
    width = height = 0;
    stride_ = 0;
    bAllocated = false;
    bTextureDirty = true;
    pixelsDirty_ = true;
}

void ofxCvImage::rebindIfDetached() {
    if (!bAllocated) return;
    const int type = CV_8UC(channels_);
    if (cvImage_.data == storage_.data() && cvImage_.rows == height && cvImage_.cols == width &&
        cvImage_.type() == type && cvImage_.step[0] == stride_)
        return;
    // An OpenCV call given this image as destination with another size or type re-creates
    // the header over memory of its own. Take its pixels back if they still fit.
    cv::Mat detached = std::move(cvImage_);
    // Binding first gives copyTo() a destination of the right shape, so the pixels land in
    // storage_ and not in a new allocation.
    bind();
    if (detached.rows == height && detached.cols == width && detached.type() == type) {
        detached.copyTo(cvImage_);
    } else {
        ofLogError(className()) << "getCvImage(): image was re-created at " << detached.cols
                                << " x " << detached.rows << "; its pixels were dropped";
    }
}

void ofxCvImage::flagImageChanged() {
    // Goes first because the tight copy is later rebuilt from storage_, which must hold the latest
    // pixels by then.
    rebindIfDetached();
    bTextureDirty = true;
    pixelsDirty_ = true;
}

void ofxCvImage::setUseTexture(bool use) {
    bUseTexture = use;
    if (!use) {
        tex.clear();
    } else if (bAllocated && !tex.isAllocated()) {
        tex.allocate(width, height, getGlFormat());
    }
    bTextureDirty = true;
}

unsigned char* ofxCvImage::getPixels() {
    if (!bAllocated) return nullptr;
    rebindIfDetached();
    const size_t rowBytes = static_cast<size_t>(width) * static_cast<size_t>(channels_);
    // Without padding the caller gets the live buffer, as with 8 gray pixels a row. With 5, rows
    // are 8 bytes apart and the caller gets the packed copy, so writes there do not reach
    // storage_.
    if (rowBytes == stride_) return storage_.data();
    if (pixelsDirty_ || tightCopy_.size() != rowBytes * static_cast<size_t>(height)) {
        tightCopy_.resize(rowBytes * static_cast<size_t>(height));
        for (int y = 0; y < height; ++y)
            std::memcpy(tightCopy_.data() + rowBytes * static_cast<size_t>(y),
                        storage_.data() + stride_ * static_cast<size_t>(y), rowBytes);
        pixelsDirty_ = false;
    }
    return tightCopy_.data();
}

void ofxCvImage::draw(float x, float y) {
    draw(x, y, getWidth(), getHeight());
}

bool ofxCvImage::prepareFill(const unsigned char* pixels, int w, int h) {
    if (w == 0 || h == 0) {
        ofLogError(className()) << "setFromPixels(): width and height are zero";
        return false;
    }
    if (w < 0 || h < 0) {
        ofLogError(className()) << "setFromPixels(): width and height must be positive: " << w
                                << " " << h;
        return false;
    }
    if (pixels == nullptr) {
        ofLogError(className()) << "setFromPixels(): no pixels given";
        return false;
    }
    if (!bAllocated) {
        ofLogNotice(className()) << "setFromPixels(): allocating to match dimensions: " << width
                                 << " " << height;
        allocate(w, h);
    } else if (w != width || h != height) {
        ofLogNotice(className()) << "setFromPixels(): reallocating to match dimensions: " << width
                                 << " " << height;
        clear();
        allocate(w, h);
    } else {
        // The size already fits, but the header may not view storage_ any more.
        rebindIfDetached();
    }
    return bAllocated;
}

void ofxCvImage::setFromPixelsImpl(const unsigned char* pixels, int w, int h, size_t rowBytes) {
    if (!prepareFill(pixels, w, h)) return;
    const size_t tight = static_cast<size_t>(w) * static_cast<size_t>(channels_);
    if (rowBytes == 0) rowBytes = tight;
    if (rowBytes == stride_) {
        // The last row counts without its padding, which the source may not have: 5 gray pixels by
        // 3 rows copy 8 * 2 + 5 = 21 bytes, not 24.
        std::memcpy(storage_.data(), pixels, stride_ * static_cast<size_t>(h - 1) + tight);
    } else {
        for (int y = 0; y < h; ++y)
            std::memcpy(storage_.data() + stride_ * static_cast<size_t>(y),
                        pixels + rowBytes * static_cast<size_t>(y), tight);
    }
    flagImageChanged();
}

bool ofxCvImage::prepareAssignmentFrom(const ofxCvImage& source) {
    if (!source.bAllocated) {
        ofLogError(className()) << "operator=: source image not allocated";
        return false;
    }
    if (!bAllocated) {
        ofLogNotice(className()) << "operator=: allocating to match dimensions: " << source.width
                                 << " " << source.height;
        allocate(source.width, source.height);
        return bAllocated;
    }
    // Unlike prepareFill(), a differing size is refused here and the destination keeps its pixels.
    if (source.width != width || source.height != height) {
        ofLogError(className()) << "operator=: region of interest mismatch";
        return false;
    }
    rebindIfDetached();
    return true;
}

bool ofxCvImage::takePixelsFrom(ofxCvImage& other) {
    other.rebindIfDetached();
    if (other.channels_ != channels_ || other.width != width || other.height != height ||
        other.stride_ != stride_)
        return false;
    // Exchanges the vectors' buffers without copying pixels. Both headers still point at their old
    // buffers, now owned by the other image, so both are bound again before flagImageChanged()
    // checks them.
    storage_.swap(other.storage_);
    bind();
    other.bind();
    flagImageChanged();
    other.flagImageChanged();
    return true;
}

void ofxCvImage::copyPixelsFrom(const ofxCvImage& other) {
    // Relies on equal size and type, checked beforehand by the caller; otherwise copyTo() would
    // re-create the header and flagImageChanged() would drop the result.
    other.cvImage_.copyTo(cvImage_);
    flagImageChanged();
}
