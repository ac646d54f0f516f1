// Gray and colour images: padded storage, copies, assignment rules, setFromPixels, threshold,
// colour conversion and the changed mark.
#include "cv_images.h"
#include "log_capture.h"
#include "ofxOpenCv.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace {

// Fills a buffer with no row padding, where byte i holds (i * 7 + seed) % 251. As 251 is prime,
// the pattern repeats only after 251 bytes, so a row read from the wrong offset gives other
// values. With seed 0 and 5 one-byte pixels to a row, row 1 starts at byte 5 with the value 35.
std::vector<unsigned char> rampPixels(int w, int h, int channels, int seed = 0) {
    std::vector<unsigned char> px(static_cast<size_t>(w) * h * channels);
    for (size_t i = 0; i < px.size(); ++i)
        px[i] = static_cast<unsigned char>((i * 7 + seed) % 251);
    return px;
}

// One channel selects the grayscale image in the test below, and another count selects the colour
// image, which takes 3 bytes per pixel.
struct PaddingCase {
    int width, height, channels;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// PaddingCase. A failing case is then named like 5x3x1 instead of by its raw bytes.
void PrintTo(const PaddingCase& c, std::ostream* os) {
    *os << c.width << "x" << c.height << "x" << c.channels;
}

class PaddedRows : public ::testing::TestWithParam<PaddingCase> {};

// Fills the image through its concrete class, then checks it through the common base: first the
// row stride, then each byte at its place in OpenCV's matrix, and last the tight copy, which must
// equal the input.
TEST_P(PaddedRows, RoundTripThroughPaddedStorage) {
    const PaddingCase c = GetParam();
    const std::vector<unsigned char> px = rampPixels(c.width, c.height, c.channels);
    ofxCvGrayscaleImage gray;
    ofxCvColorImage color;
    // The cast gives both branches the type ofxCvImage&, so img is bound to gray or color itself
    // and sees the pixels that are set below.
    ofxCvImage& img = c.channels == 1 ? static_cast<ofxCvImage&>(gray) : color;
    if (c.channels == 1)
        gray.setFromPixels(px.data(), c.width, c.height);
    else
        color.setFromPixels(px.data(), c.width, c.height);

    ASSERT_TRUE(img.bAllocated);
    EXPECT_EQ(img.getWidth(), static_cast<float>(c.width));
    EXPECT_EQ(img.getHeight(), static_cast<float>(c.height));
    const size_t rowBytes = static_cast<size_t>(c.width) * c.channels;
    const cv::Mat& m = img.getCvImage();
    EXPECT_EQ(m.step[0] % 4, 0u);
    // Rows are rounded up to a multiple of 4 bytes: 5 gray pixels take 8 bytes, 7 colour pixels
    // take 21 and are stored in 24, and 640 gray pixels stay at 640.
    EXPECT_EQ(m.step[0], (rowBytes + 3) / 4 * 4);
    EXPECT_EQ(img.getRowStride(), m.step[0]);
    // OpenCV sees the same pixels at the same coordinates despite the padding.
    for (int y = 0; y < c.height; ++y)
        for (int x = 0; x < c.width; ++x)
            for (int ch = 0; ch < c.channels; ++ch)
                ASSERT_EQ(m.ptr<unsigned char>(y)[x * c.channels + ch],
                          px[y * rowBytes + x * c.channels + ch])
                    << "x " << x << " y " << y;
    EXPECT_EQ(tightPixels(img), px);
}

// The gray widths 3, 5, 7 and 639 leave 1, 3, 1 and 1 bytes of padding, and the colour widths 5
// and 7 leave 1 and 3. Width 640 needs none in either format, so the unpadded case is tried too.
INSTANTIATE_TEST_SUITE_P(Widths, PaddedRows,
                         ::testing::Values(PaddingCase{3, 4, 1}, PaddingCase{5, 3, 1},
                                           PaddingCase{7, 9, 1}, PaddingCase{639, 480, 1},
                                           PaddingCase{640, 480, 1}, PaddingCase{5, 3, 3},
                                           PaddingCase{7, 2, 3}, PaddingCase{640, 480, 3}));

TEST(ImageChangedMark, DirectWritesShowInPixelsAfterFlag) {
    // Width 5: rows padded, so getPixels() serves a cached tight copy.
    const std::vector<unsigned char> px(5 * 2, 10);
    ofxCvGrayscaleImage img;
    img.setFromPixels(px.data(), 5, 2);
    EXPECT_TRUE(img.bTextureDirty);
    // Byte 6 of the tight copy is row 1, column 1 (1 * 5 + 1). Reading it before the write
    // matters: the later read then has to show 99 although the pixels were already asked for once.
    EXPECT_EQ(img.getPixels()[6], 10);
    img.bTextureDirty = false; // as after a draw

    // This writes straight into the matrix, past the image's own methods, so flagImageChanged()
    // must follow for the image to learn of it. The arguments of at() are row, then column.
    img.getCvImage().at<unsigned char>(1, 1) = 99;
    img.flagImageChanged();
    EXPECT_TRUE(img.bTextureDirty);
    EXPECT_EQ(img.getPixels()[6], 99);
}

// The mark is cleared before each write, so each expectation answers for one write alone: gray
// assignment, threshold, colour assignment and setFromPixels.
TEST(ImageChangedMark, EveryWriteThroughTheImageMarksIt) {
    const std::vector<unsigned char> px = rampPixels(8, 4, 1);
    ofxCvGrayscaleImage a, b;
    a.setFromPixels(px.data(), 8, 4);
    // Allocated at the size of both sources, so the assignments below copy into existing storage
    // and do not take the path that allocates first.
    b.allocate(8, 4);
    ofxCvColorImage color;
    const std::vector<unsigned char> rgb = rampPixels(8, 4, 3);
    color.setFromPixels(rgb.data(), 8, 4);

    b.bTextureDirty = false;
    b = a;
    EXPECT_TRUE(b.bTextureDirty);
    b.bTextureDirty = false;
    b.threshold(100);
    EXPECT_TRUE(b.bTextureDirty);
    b.bTextureDirty = false;
    b = color;
    EXPECT_TRUE(b.bTextureDirty);
    b.bTextureDirty = false;
    b.setFromPixels(px.data(), 8, 4);
    EXPECT_TRUE(b.bTextureDirty);
}

TEST(ImageCopy, CopyConstructionIsIndependent) {
    const std::vector<unsigned char> px = rampPixels(7, 5, 1);
    ofxCvGrayscaleImage original;
    original.setFromPixels(px.data(), 7, 5);
    // Cleared so that the mark found on the copy below cannot simply have been taken over from the
    // original.
    original.bTextureDirty = false;

    ofxCvGrayscaleImage copy(original);
    ASSERT_TRUE(copy.bAllocated);
    EXPECT_EQ(copy.width, 7);
    EXPECT_EQ(copy.height, 5);
    EXPECT_NE(copy.getCvImage().data, original.getCvImage().data);
    EXPECT_EQ(tightPixels(copy), px);
    // Its own texture, sized for it and due for a first upload.
    EXPECT_NE(&copy.tex, &original.tex);
    EXPECT_EQ(copy.tex.getWidth(), 7.0f);
    EXPECT_EQ(copy.tex.getHeight(), 5.0f);
    EXPECT_TRUE(copy.bTextureDirty);

    // Independence is checked both ways: the original is overwritten and the copy must keep its
    // ramp, then the copy is thresholded and the original must stay at 200.
    const std::vector<unsigned char> other(7 * 5, 200);
    original.setFromPixels(other.data(), 7, 5);
    EXPECT_EQ(tightPixels(copy), px);
    copy.threshold(0);
    EXPECT_EQ(tightPixels(original), other);
}

// Image i is filled with the value i, and the local image and its buffer are gone after each
// round, so each element must own its pixels. Nothing is reserved, so the vector also has to move
// its elements to new storage as it grows.
TEST(ImageCopy, CopiesInAVectorKeepTheirPixels) {
    std::vector<ofxCvGrayscaleImage> list;
    for (int i = 0; i < 9; ++i) { // growth moves the elements
        const std::vector<unsigned char> px(3 * 3, static_cast<unsigned char>(i));
        ofxCvGrayscaleImage img;
        img.setFromPixels(px.data(), 3, 3);
        list.push_back(img);
    }
    for (int i = 0; i < 9; ++i) {
        ASSERT_TRUE(list[i].bAllocated);
        // Row 2, column 2 is the last pixel, byte 8 of the tight copy. Checking both views covers
        // the padded matrix and the copy made from it.
        EXPECT_EQ(list[i].getCvImage().at<unsigned char>(2, 2), i);
        EXPECT_EQ(list[i].getPixels()[8], i);
    }
}

TEST(ImageAssignment, SizeMismatchIsLoggedAndLeavesDestination) {
    const std::vector<unsigned char> small(4 * 4, 1), big(8 * 8, 2);
    ofxCvGrayscaleImage src, dst;
    src.setFromPixels(big.data(), 8, 8);
    dst.setFromPixels(small.data(), 4, 4);
    // Capture starts after both images are set up, because their first setFromPixels() logs an
    // allocation notice that would spoil the exact comparison.
    LogCapture log;
    dst = src;
    EXPECT_EQ(log.err(), "[ error ] ofxCvGrayscaleImage: operator=: region of interest mismatch\n");
    EXPECT_EQ(log.out(), "");
    EXPECT_EQ(dst.width, 4);
    EXPECT_EQ(dst.height, 4);
    EXPECT_EQ(tightPixels(dst), small);
}

// Assigning from a colour image follows the same size rule as gray to gray, and the message names
// the class of the destination, not that of the source.
TEST(ImageAssignment, ColorToGrayMismatchIsLoggedAndLeavesDestination) {
    const std::vector<unsigned char> rgb(8 * 8 * 3, 90), gray(4 * 4, 1);
    ofxCvColorImage color;
    color.setFromPixels(rgb.data(), 8, 8);
    ofxCvGrayscaleImage dst;
    dst.setFromPixels(gray.data(), 4, 4);
    LogCapture log;
    dst = color;
    EXPECT_EQ(log.err(), "[ error ] ofxCvGrayscaleImage: operator=: region of interest mismatch\n");
    EXPECT_EQ(dst.width, 4);
    EXPECT_EQ(tightPixels(dst), gray);
}

// An empty destination takes the size of the source, and this is a notice, not an error. The
// dimensions logged are the new ones, 5 3. The destination gets storage of its own.
TEST(ImageAssignment, UnallocatedDestinationIsAllocatedToMatch) {
    const std::vector<unsigned char> px = rampPixels(5, 3, 1);
    ofxCvGrayscaleImage src, dst;
    src.setFromPixels(px.data(), 5, 3);
    LogCapture log;
    dst = src;
    EXPECT_EQ(log.out(), "[notice ] ofxCvGrayscaleImage: operator=: allocating to match "
                         "dimensions: 5 3\n");
    EXPECT_EQ(log.err(), "");
    ASSERT_TRUE(dst.bAllocated);
    EXPECT_EQ(tightPixels(dst), px);
    EXPECT_NE(dst.getCvImage().data, src.getCvImage().data);
}

// A move could take over the source's storage along with its 8x8 size. It must not: a destination
// that is already allocated keeps its 4x4 size and its pixels, just as with a copy.
TEST(ImageAssignment, MoveAssignmentFollowsTheSameSizeRule) {
    const std::vector<unsigned char> small(4 * 4, 1), big(8 * 8, 2);
    ofxCvGrayscaleImage dst;
    dst.setFromPixels(small.data(), 4, 4);
    ofxCvGrayscaleImage src;
    src.setFromPixels(big.data(), 8, 8);
    LogCapture log;
    dst = std::move(src);
    EXPECT_EQ(log.err(), "[ error ] ofxCvGrayscaleImage: operator=: region of interest mismatch\n");
    EXPECT_EQ(dst.width, 4);
    EXPECT_EQ(tightPixels(dst), small);
}

TEST(ImageSetFromPixels, LogsAllocationReallocationAndZeroSize) {
    // These 24 bytes are enough for the largest size used here, 6x4; the 3x2 calls read only the
    // first 6.
    const std::vector<unsigned char> px = rampPixels(6, 4, 1);
    ofxCvGrayscaleImage img;
    {
        LogCapture log;
        img.setFromPixels(px.data(), 3, 2);
        // The dimensions in this notice are those the image had before the call, so a first
        // allocation reports 0 0 and the later change from 3x2 to 6x4 reports 3 2.
        EXPECT_EQ(log.out(), "[notice ] ofxCvGrayscaleImage: setFromPixels(): allocating to match "
                             "dimensions: 0 0\n");
    }
    {
        LogCapture log;
        img.setFromPixels(px.data(), 3, 2); // same size: silent
        EXPECT_EQ(log.out() + log.err(), "");
    }
    {
        LogCapture log;
        img.setFromPixels(px.data(), 6, 4);
        EXPECT_EQ(log.out(), "[notice ] ofxCvGrayscaleImage: setFromPixels(): reallocating to "
                             "match dimensions: 3 2\n");
        EXPECT_EQ(img.width, 6);
        EXPECT_EQ(img.height, 4);
        EXPECT_EQ(tightPixels(img), px);
    }
    {
        LogCapture log;
        // One zero dimension is enough for a refusal, although the message speaks of both. The
        // image keeps the 6x4 size and pixels from the step before.
        img.setFromPixels(px.data(), 0, 4);
        img.setFromPixels(px.data(), 6, 0);
        EXPECT_EQ(log.err(), "[ error ] ofxCvGrayscaleImage: setFromPixels(): width and height "
                             "are zero\n"
                             "[ error ] ofxCvGrayscaleImage: setFromPixels(): width and height "
                             "are zero\n");
        EXPECT_EQ(img.width, 6);
        EXPECT_EQ(tightPixels(img), px);
    }
    ofxCvColorImage color;
    {
        LogCapture log;
        const std::vector<unsigned char> rgb = rampPixels(3, 2, 3);
        color.setFromPixels(rgb.data(), 3, 2);
        EXPECT_EQ(log.out(), "[notice ] ofxCvColorImage: setFromPixels(): allocating to match "
                             "dimensions: 0 0\n");
    }
}

TEST(ImageAllocate, ReallocatingLogsVerboseAndGivesAFreshImage) {
    ofxCvGrayscaleImage img;
    {
        LogCapture log;
        img.allocate(10, 6);
        EXPECT_EQ(log.out() + log.err(), "");
    }
    // Every pixel value is above -1, so the whole image becomes 255. Any pixel left over from it
    // would stand out against the zeros expected after the second allocate().
    img.threshold(-1); // all 255
    LogCapture log;
    img.allocate(4, 3);
    EXPECT_EQ(log.out(), "[verbose] ofxCvImage: allocate(): reallocating\n");
    EXPECT_EQ(img.width, 4);
    EXPECT_EQ(img.height, 3);
    EXPECT_EQ(tightPixels(img), std::vector<unsigned char>(12, 0));
    EXPECT_EQ(img.tex.getWidth(), 4.0f);

    // After clear() the size is 0, the texture is released and getPixels() returns a null pointer,
    // so callers have to check bAllocated or the pointer first.
    img.clear();
    EXPECT_FALSE(img.bAllocated);
    EXPECT_EQ(img.width, 0);
    EXPECT_EQ(img.getPixels(), nullptr);
    EXPECT_FALSE(img.tex.isAllocated());
}

// Thresholding an empty image logs an error and returns; it does not allocate anything.
TEST(ImageThreshold, UnallocatedImageIsLogged) {
    ofxCvGrayscaleImage img;
    LogCapture log;
    img.threshold(80);
    EXPECT_EQ(log.err(), "[ error ] ofxCvGrayscaleImage: threshold(): image not allocated\n");
    EXPECT_FALSE(img.bAllocated);
}

// A pixel equal to the threshold counts as not above it: with 80, the value 80 becomes 0 and 81
// becomes 255. Inverting swaps the two results, so 80 becomes 255.
TEST(ImageThreshold, ComparisonIsStrict) {
    const std::vector<unsigned char> px = {0, 79, 80, 81, 254, 255};
    ofxCvGrayscaleImage plain, inverted;
    plain.setFromPixels(px.data(), 6, 1);
    inverted.setFromPixels(px.data(), 6, 1);
    plain.threshold(80);
    inverted.threshold(80, true);
    EXPECT_EQ(tightPixels(plain), (std::vector<unsigned char>{0, 0, 0, 255, 255, 255}));
    EXPECT_EQ(tightPixels(inverted), (std::vector<unsigned char>{255, 255, 255, 0, 0, 0}));
}

TEST(ImageColorToGray, ReadsRedFirst) {
    // Pure red, green, blue and a mix; OpenCV's 8-bit RGB-to-gray weights .299 .587 .114.
    const std::vector<unsigned char> rgb = {255, 0, 0, 0, 255, 0, 0, 0, 255, 10, 200, 30, 7, 7, 7};
    ofxCvColorImage color;
    color.setFromPixels(rgb.data(), 5, 1);
    ofxCvGrayscaleImage gray;
    gray.allocate(5, 1);
    gray = color;
    // The mix gives 2.99 + 117.4 + 3.42 = 123.81, rounded to 124. With red and blue swapped, the
    // first pixel would be 29 instead of 76. Equal channels keep their value because the weights
    // add up to 1.
    EXPECT_EQ(tightPixels(gray), (std::vector<unsigned char>{76, 150, 29, 124, 7}));
}

// At width 7 the colour rows take 24 bytes and the gray rows 8, so the conversion has to step
// through source and destination with different strides.
TEST(ImageColorToGray, PaddedWidthsConvertEveryPixel) {
    const int w = 7, h = 3;
    const std::vector<unsigned char> rgb = rampPixels(w, h, 3);
    ofxCvColorImage color;
    color.setFromPixels(rgb.data(), w, h);
    ofxCvGrayscaleImage gray;
    gray.allocate(w, h);
    gray = color;
    for (int i = 0; i < w * h; ++i) {
        const double v = 0.299 * rgb[i * 3] + 0.587 * rgb[i * 3 + 1] + 0.114 * rgb[i * 3 + 2];
        // Rounding to the nearest integer accounts for up to 0.5; the remaining 0.01 allows for
        // small differences in the weights used by integer arithmetic.
        EXPECT_NEAR(gray.getPixels()[i], v, 0.51) << "pixel " << i;
    }
}

} // namespace
