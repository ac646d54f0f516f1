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
    // Screen composition goes here.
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
