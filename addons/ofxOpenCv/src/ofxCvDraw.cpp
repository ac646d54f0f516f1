// The add-on's drawing, over the kit's renderer.
#include "ofGLReady.h"
#include "ofGraphics.h"
#include "ofLog.h"
#include "ofTexture.h"
#include "ofxCvContourFinder.h"
#include "ofxCvImage.h"

void ofxCvImage::draw(float x, float y, float w, float h) {
    if (!bAllocated) {
        ofLogError(className()) << "draw(): image not allocated";
        return;
    }
    if (!bUseTexture || !ofIsGLReady()) return;
    // Only a marked image costs a copy; an unmarked one is drawn from the texture it has.
    if (bTextureDirty) {
        tex.loadData(getPixels(), width, height, getGlFormat());
        bTextureDirty = false;
    }
    if (ofGetStyle().rectMode == OF_RECTMODE_CENTER) {
        x -= w / 2.0f;
        y -= h / 2.0f;
    }
    tex.draw(x, y, w, h);
}

void ofxCvContourFinder::draw(float x, float y, float w, float h) {
    // Blob coordinates are in pixels of the image last searched; before any search that size
    // is 0 and the overlay is drawn unscaled.
    const float sx = searchedWidth != 0 ? w / static_cast<float>(searchedWidth) : 1.0f;
    const float sy = searchedHeight != 0 ? h / static_cast<float>(searchedHeight) : 1.0f;
    ofPushStyle();
    ofPushMatrix();
    ofSetHexColor(0xDD00CC);
    ofTranslate(x, y);
    ofScale(sx, sy);
    ofNoFill();
    ofSetRectMode(OF_RECTMODE_CORNER);
    // Every rectangle first, so the outlines lie on top where they cross.
    for (const ofxCvBlob& blob : blobs)
        ofRect(blob.boundingRect);
    ofSetHexColor(0x00FFFF);
    for (const ofxCvBlob& blob : blobs)
        ofDrawPolyline(blob.pts, false);
    ofPopMatrix();
    ofPopStyle();
}
