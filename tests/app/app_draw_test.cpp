// The application's draw: the composed window, with the tracker state filled in directly.
#include "draw_fixture.h"
#include "driver_reset.h"
#include "fakenect.h"
#include "ofApp.h"
#include "ofBitmapFont.h"
#include "text_check.h"

#include <string>
#include <utility>
#include <vector>

namespace {

// Passes setFromPixels an image that was never allocated, so the image takes its size from w and
// h. The buffer must hold exactly w * h bytes, one per pixel.
ofxCvGrayscaleImage uniform(int w, int h, unsigned char level) {
    ofxCvGrayscaleImage image;
    std::vector<unsigned char> pixels(static_cast<size_t>(w * h), level);
    image.setFromPixels(pixels.data(), w, h);
    return image;
}

// The tests on this fixture never run the application's setup or update. They write its public
// state by hand, draw one pass and probe single pixels, so a failure points at draw and not at the
// sensor or the searches.
class AppDrawTest : public DrawTest {
protected:
    void SetUp() override {
        DrawTest::SetUp();
        // The views as setup leaves them, with recognisable content: the mask white with a
        // black band, the camera image a horizontal ramp.
        app.depthImage.allocate(640, 480);
        app.depthImage.getCvImage().setTo(255);
        // Rows 320 to 479. The 640x480 view is drawn 400x300, a scale of 0.625, so the band's
        // upper edge lands at y = 320 * 0.625 = 200.
        app.depthImage.getCvImage()(cv::Rect(0, 320, 640, 160)).setTo(0);
        // Needed after writing through getCvImage(): the flag is what makes the next draw load the
        // texture again.
        app.depthImage.flagImageChanged();
        app.cameraGray.allocate(640, 480);
        // Integer steps from 0 at column 0 over 127 at column 320 to 255 at column 639.
        for (int x = 0; x < 640; ++x)
            app.cameraGray.getCvImage().col(x).setTo(x * 255 / 639);
        app.cameraGray.flagImageChanged();
    }
    // Keeps the lists in step: faceRects is one flat list, and faceCounts[i] says how many of its
    // next entries belong to crop i. Counts of 2, 0, 1 give rectangles 0 and 1 to crop 0 and
    // rectangle 2 to crop 2. Faces are in crop coordinates. blobFinder stays empty, so no overlay
    // is expected on the mask.
    void addCrop(int w, int h, unsigned char level, std::vector<ofRectangle> faces) {
        app.blobCrops.push_back(uniform(w, h, level));
        app.faceCounts.push_back(static_cast<int>(faces.size()));
        app.faceRects.insert(app.faceRects.end(), faces.begin(), faces.end());
        ++app.blobCount;
    }
    Frame compose() {
        window->beginFrame();
        app.draw();
        return window->readFrame();
    }
    ofApp app{};
};

TEST_F(AppDrawTest, WithoutBlobsOnlyTheTwoViewsAppear) {
    const Frame f = compose();
    EXPECT_EQ(f.at(0, 0), gray(255));
    EXPECT_EQ(f.at(200, 150), gray(255));
    EXPECT_EQ(f.at(200, 250), gray(0)); // mask rows 320.. land from y = 200 down
    EXPECT_EQ(f.at(399, 299), gray(0));
    EXPECT_EQ(f.at(400, 0), gray(0)); // camera ramp starts black at its left edge
    EXPECT_EQ(f.at(799, 299), gray(255));
    // 200 pixels into the 400-pixel view is about camera column 320, level 127; the tolerance
    // covers sampling between neighbouring columns.
    EXPECT_NEAR(f.at(600, 100).r, 128, 2);
    // Right of x = 800 above y = 300, and everything from y = 300 down, is background.
    for (int y = 0; y < 768; y += 3)
        for (int x = (y < 300 ? 800 : 0); x < 1024; x += 3)
            ASSERT_EQ(f.at(x, y), gray(kBackground)) << x << "," << y;
    EXPECT_TRUE(ofGetFill()) << "no blob, so the style is untouched";
}

TEST_F(AppDrawTest, GalleryPlacesCropsTenPixelsApartWithFaceBoxesAndTheCount) {
    addCrop(100, 80, 40, {{10, 12, 30, 30}, {55, 40, 20, 25}});
    addCrop(150, 60, 70, {});
    addCrop(120, 90, 160, {{5, 6, 50, 60}});
    const Frame f = compose();
    struct Crop {
        int left, width, height;
        unsigned char level;
    };
    // Each left edge is the previous one plus that crop's width and the gap: 0 + 100 + 10 = 110,
    // then 110 + 150 + 10 = 270.
    for (const Crop& c : {Crop{0, 100, 80, 40}, Crop{110, 150, 60, 70}, Crop{270, 120, 90, 160}}) {
        EXPECT_EQ(f.at(c.left + 1, 301), gray(c.level)) << c.left;
        EXPECT_EQ(f.at(c.left + c.width - 1, 300 + c.height - 1), gray(c.level)) << c.left;
        EXPECT_EQ(f.at(c.left + c.width, 300 + c.height / 2), gray(kBackground)) << c.left;
        EXPECT_EQ(f.at(c.left + 2, 300 + c.height), gray(kBackground)) << c.left;
    }
    EXPECT_EQ(f.at(105, 310), gray(kBackground)) << "10-pixel gap between crops";
    // Face boxes: white 1-pixel outlines at the crop's offset plus the face's position.
    struct Box {
        int x, y, w, h;
        unsigned char inside;
    };
    // Crop offset plus face position: the second face of crop 0 is at (0 + 55, 300 + 40), the face
    // of crop 2 at (270 + 5, 300 + 6).
    for (const Box& b :
         {Box{10, 312, 30, 30, 40}, Box{55, 340, 20, 25, 40}, Box{275, 306, 50, 60, 160}}) {
        // The bound is inclusive because the far edges lie at x + w and y + h: a box 30 wide at x
        // = 10 covers columns 10 to 40.
        for (int t = 0; t <= b.w; ++t) {
            ASSERT_EQ(f.at(b.x + t, b.y), gray(255)) << b.x << "," << b.y;
            ASSERT_EQ(f.at(b.x + t, b.y + b.h), gray(255)) << b.x << "," << b.y;
        }
        for (int t = 0; t <= b.h; ++t) {
            ASSERT_EQ(f.at(b.x, b.y + t), gray(255)) << b.x << "," << b.y;
            ASSERT_EQ(f.at(b.x + b.w, b.y + t), gray(255)) << b.x << "," << b.y;
        }
        // The crop's level just inside and just outside the left edge shows that the box is
        // unfilled and its line one pixel thick.
        EXPECT_EQ(f.at(b.x + 1, b.y + 1), gray(b.inside));
        EXPECT_EQ(f.at(b.x - 1, b.y + 1), gray(b.inside));
    }
    // No box on crop 1.
    for (int y = 300; y < 360; ++y)
        for (int x = 110; x < 260; ++x)
            ASSERT_EQ(f.at(x, y), gray(70)) << x << "," << y;
    // Without the frame loop the rate estimate is still 0.
    expectText(f, "Number of Faces Detected: 3, fps: 0", 20, 700, gray(255),
               [](int, int) { return gray(kBackground); });
    EXPECT_FALSE(ofGetFill()) << "fill stays off from the first frame with a blob";
    EXPECT_EQ(ofGetStyle().color, (ofColor{255, 255, 255, 255}));
}

// The count line appears with a blob even when no face was found; without blobs, the background
// scan of the first test covers its place.
TEST_F(AppDrawTest, OneBlobWithoutFaceSitsAtTheLeftAndCountsZero) {
    addCrop(64, 48, 90, {});
    const Frame f = compose();
    EXPECT_EQ(f.at(0, 300), gray(90));
    EXPECT_EQ(f.at(63, 347), gray(90));
    EXPECT_EQ(f.at(64, 300), gray(kBackground));
    expectText(f, "Number of Faces Detected: 0, fps: 0", 20, 700, gray(255),
               [](int, int) { return gray(kBackground); });
}

TEST_F(AppDrawTest, BlobOverlayIsScaledOntoTheDepthView) {
    ofxCvBlob blob;
    // Scaled by 0.625 this box becomes x 200 to 240 and y 150 to 180, and the outline below runs
    // from y = 145 to 190.
    blob.boundingRect = {320, 240, 64, 48};
    blob.pts = {{336, 232}, {336, 304}}; // vertical, x = 210 on screen, crossing the top edge
    blob.nPts = 2;
    app.blobFinder.blobs.push_back(blob);
    app.blobFinder.nBlobs = 1;
    // No search ran, so the size that the blob's coordinates refer to is filled in by hand.
    app.blobFinder.searchedWidth = 640;
    app.blobFinder.searchedHeight = 480;
    app.depthImage.getCvImage().setTo(0);
    app.depthImage.flagImageChanged();
    const Frame f = compose();
    const Pixel rect = hex(0xDD00CC), outline = hex(0x00FFFF);
    for (auto [x, y] : {std::pair{200, 150},
                        {220, 150},
                        {240, 150},
                        {200, 165},
                        {240, 180},
                        {220, 180},
                        {200, 180}})
        EXPECT_EQ(f.at(x, y), rect) << x << "," << y;
    // (210, 150) and (210, 180) lie on both shapes and must show the outline's colour, so the
    // outline has to be drawn after the rectangle.
    for (auto [x, y] : {std::pair{210, 145}, {210, 150}, {210, 165}, {210, 180}, {210, 189}})
        EXPECT_EQ(f.at(x, y), outline) << x << "," << y;
    EXPECT_EQ(f.at(220, 165), gray(0));
    EXPECT_EQ(f.at(199, 150), gray(0));
    EXPECT_EQ(f.at(241, 150), gray(0));
    EXPECT_TRUE(ofGetFill()) << "the overlay restores the style it changed";
    EXPECT_EQ(ofGetStyle().color, (ofColor{255, 255, 255, 255}));
}

TEST_F(AppDrawTest, APassWithoutANewFrameUploadsNoTexture) {
    addCrop(101, 33, 120, {{1, 1, 10, 10}});
    addCrop(77, 41, 60, {});
    const Frame first = compose();
    // Read after the first pass, which loads the textures of both views and both crops.
    const uint64_t uploads = ofTexture::getUploadCount();
    const Frame again = compose();
    EXPECT_EQ(ofTexture::getUploadCount(), uploads);
    for (int y = 0; y < 768; y += 2)
        for (int x = 0; x < 1024; x += 2)
            ASSERT_EQ(again.at(x, y), first.at(x, y)) << x << "," << y;
    // A new frame marks the views changed: one copy each.
    app.depthImage.flagImageChanged();
    app.cameraGray.flagImageChanged();
    compose();
    // The two crops were not flagged, so they add nothing to the count.
    EXPECT_EQ(ofTexture::getUploadCount(), uploads + 2);
}

TEST_F(AppDrawTest, TallCropIsCutAtTheBottomAndTheTextLiesOverIt) {
    // Starting at y = 300 the crop would end at 800, so the window's 768 rows cut off its last 32.
    addCrop(400, 500, 50, {});
    const Frame f = compose();
    EXPECT_EQ(f.at(0, 767), gray(50));
    EXPECT_EQ(f.at(399, 767), gray(50));
    expectText(f, "Number of Faces Detected: 0, fps: 0", 20, 700, gray(255),
               [](int px, int) { return px < 400 ? gray(50) : gray(kBackground); });
}

} // namespace

// The sensor connection's own textures, which the application never draws, are loaded when
// asked for after a new frame, once, and not by the frame's take-in.
TEST_F(DrawTest, SensorTexturesAreLoadedWhenAskedForAfterANewFrame) {
    // Declared before the sensor, so it is destroyed after it.
    const DriverReset driverReset;
    const int h = fakenect::addDevice(fakenect::DeviceSpec{});
    ofxKinect sensor;
    sensor.setRegistration(true);
    ASSERT_TRUE(sensor.init(ofxKinect::Setup{}));
    ASSERT_TRUE(sensor.open());
    ASSERT_TRUE(fakenect::waitForCall(h, "start_video"));
    fakenect::queueDepthFrame(h, std::vector<uint16_t>(640 * 480, 1500));
    fakenect::queueVideoFrame(h, std::vector<uint8_t>(640 * 480 * 3, 90));
    // Waits for both frames, so that the single update below takes in depth and video together.
    ASSERT_TRUE(fakenect::waitForDelivered(h, 1, 1));

    const uint64_t before = ofTexture::getUploadCount();
    sensor.update();
    ASSERT_TRUE(sensor.isFrameNewDepth() && sensor.isFrameNewVideo());
    EXPECT_EQ(ofTexture::getUploadCount(), before);
    const ofTexture& video = sensor.getTextureReference();
    const ofTexture& depth = sensor.getDepthTextureReference();
    EXPECT_EQ(ofTexture::getUploadCount(), before + 2);
    sensor.getTextureReference();
    sensor.getDepthTextureReference();
    EXPECT_EQ(ofTexture::getUploadCount(), before + 2) << "unchanged frames are not loaded again";

    // What was loaded is the frame: the depth texture shows its gray level, the video its RGB.
    window->beginFrame();
    video.draw(0, 0, 64, 48);
    depth.draw(100, 0, 64, 48);
    const Frame f = window->readFrame();
    EXPECT_EQ(f.at(30, 20), gray(90));
    // The expected gray comes from the sensor's own table, so the test does not fix the mapping
    // from depth to gray.
    EXPECT_EQ(f.at(130, 20), gray(sensor.getDepthTable().gray(1500)));

    // An update without a frame must not mark the textures as out of date.
    sensor.update(); // nothing new
    sensor.getTextureReference();
    EXPECT_EQ(ofTexture::getUploadCount(), before + 2);
    sensor.close();
}
