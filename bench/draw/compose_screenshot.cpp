// Composes one realistic window through the kit's real loop and saves it as a PNG: a photo
// as the camera view, a person-shaped band mask around its face, the real blob search, crops
// and face search, and the live rate estimate. Usage: compose_screenshot PHOTO CASCADE OUT.png
#include "gl_window.h"
#include "ofApp.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdio>
#include <memory>
#include <string>

namespace {

std::string gPhoto, gCascade, gOut;
bool gSaved = false;

class ScreenshotApp : public ofApp {
public:
    void setup() override {
        ofSetFrameRate(20);
        cv::Mat photo = cv::imread(gPhoto, cv::IMREAD_GRAYSCALE);
        if (photo.empty()) photo = cv::Mat(480, 640, CV_8UC1, cv::Scalar(90));
        cv::Mat scaled;
        cv::resize(photo, scaled, cv::Size(640, 480));
        cameraGray.setFromPixels(scaled.isContinuous() ? scaled.data : scaled.clone().data, 640,
                                 480);
        // A head-and-shoulders silhouette and a second, boxy blob standing further left.
        depthImage.allocate(640, 480);
        cv::Mat& mask = depthImage.getCvImage();
        mask.setTo(0);
        cv::ellipse(mask, cv::Point(330, 150), cv::Size(75, 95), 0, 0, 360, cv::Scalar(255), -1);
        cv::ellipse(mask, cv::Point(330, 420), cv::Size(190, 150), 0, 180, 360, cv::Scalar(255),
                    -1);
        cv::rectangle(mask, cv::Rect(20, 300, 90, 170), cv::Scalar(255), -1);
        depthImage.flagImageChanged();
        blobFinder.findContours(depthImage, 1000, 153600, 20, false);
        faceFinder.setup(gCascade);
        for (const ofxCvBlob& blob : blobFinder.blobs) {
            const cv::Rect r(int(blob.boundingRect.x), int(blob.boundingRect.y),
                             int(blob.boundingRect.width), int(blob.boundingRect.height));
            cv::Mat crop = cameraGray.getCvImage()(r).clone();
            blobCrop.setFromPixels(crop.data, r.width, r.height);
            faceFinder.findHaarObjects(blobCrop, 0, 0);
            faceCounts.push_back(static_cast<int>(faceFinder.blobs.size()));
            for (const ofxCvBlob& face : faceFinder.blobs)
                faceRects.push_back(face.boundingRect);
            blobCrops.push_back(blobCrop);
            ++blobCount;
        }
    }
    void update() override { ofBackground(100, 100, 100, 255); }
    void draw() override {
        ofApp::draw();
        if (++pass == 40) {
            gSaved = readBackBuffer(ofGetWidth(), ofGetHeight()).savePng(gOut);
            ofGetWindowPtr()->setShouldClose(true);
        }
    }
    int pass = 0;
};

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s PHOTO CASCADE OUT.png\n", argv[0]);
        return 2;
    }
    gPhoto = argv[1];
    gCascade = argv[2];
    gOut = argv[3];
    ofSetupOpenGL(1024, 768, 0);
    ofRunApp(std::make_unique<ScreenshotApp>().release()); // the kit owns the object
    if (!gSaved) std::fprintf(stderr, "could not write %s\n", gOut.c_str());
    return gSaved ? 0 : 1;
}
