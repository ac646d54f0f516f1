#include "ofApp.h"

void ofApp::setup() {
    ofSetLogLevel(OF_LOG_VERBOSE);

    sensor.setRegistration(true);
    sensor.init(false, true, true);
    sensor.open();
    if (sensor.isConnected()) {
        ofLogNotice() << "sensor-emitter dist: " << sensor.getSensorEmitterDistance() << "cm";
        ofLogNotice() << "sensor-camera dist:  " << sensor.getSensorCameraDistance() << "cm";
        ofLogNotice() << "zero plane pixel size: " << sensor.getZeroPlanePixelSize() << "mm";
        ofLogNotice() << "zero plane dist: " << sensor.getZeroPlaneDistance() << "mm";
    }

    // Image allocation goes here.

    nearThreshold = 230;
    farThreshold = 80;

    ofSetFrameRate(20);

    sensor.setCameraTiltAngle(0);

    blobCount = 0;
    minBlobArea = 1000;
    maxBlobArea = 153600;
    maxBlobs = 20;

    // Face finder set-up goes here.
}

void ofApp::update() {
    ofBackground(100, 100, 100, 255);

    sensor.update();
    if (!sensor.isFrameNew()) return;

    // Band mask and blob search go here.

    // Crops and face search go here.
}

void ofApp::draw() {
    // The two live views along the top, the blob overlay over the depth view.
    depthImage.draw(0, 0, 400, 300);
    blobFinder.draw(0, 0, 400, 300);
    cameraGray.draw(400, 0, 400, 300);

    // The gallery row: each crop at its own size, 10 pixels apart, its faces boxed.
    int faceIndex = 0;
    int xOffset = 0;
    // The lists' lengths agree after every update; the bounds only keep a broken list from
    // reading past its end.
    const int crops =
        std::min(blobCount, static_cast<int>(std::min(blobCrops.size(), faceCounts.size())));
    for (int i = 0; i < crops; ++i) {
        ofxCvGrayscaleImage& crop = blobCrops[static_cast<size_t>(i)];
        crop.draw(static_cast<float>(xOffset + 10 * i), 300);
        ofNoFill();
        for (int f = 0; f < faceCounts[static_cast<size_t>(i)] &&
                        static_cast<size_t>(faceIndex) < faceRects.size();
             ++f) {
            const ofRectangle& face = faceRects[static_cast<size_t>(faceIndex)];
            ofRect(static_cast<float>(xOffset + 10 * i) + face.x, 300 + face.y, face.width,
                   face.height);
            ++faceIndex;
        }
        xOffset += static_cast<int>(crop.getWidth());
    }

    if (blobCount > 0) {
        ofSetHexColor(0xffffff);
        std::ostringstream status;
        status << "Number of Faces Detected: " << faceIndex << ", fps: " << ofGetFrameRate();
        ofDrawBitmapString(status.str(), 20, 700);
    }
}

void ofApp::exit() {
    sensor.setCameraTiltAngle(0);
    sensor.close();
}

void ofApp::windowResized(int, int) {}
void ofApp::keyPressed(int) {}
void ofApp::keyReleased(int) {}
void ofApp::mouseMoved(int, int) {}
void ofApp::mouseDragged(int, int, int) {}
void ofApp::mousePressed(int, int, int) {}
void ofApp::mouseReleased(int, int, int) {}
void ofApp::dragEvent(ofDragInfo) {}
void ofApp::gotMessage(ofMessage) {}
