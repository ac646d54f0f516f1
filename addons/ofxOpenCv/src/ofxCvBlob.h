#pragma once
// One region found by a search: its outline and measures.
#include "ofTypes.h"

#include <vector>

class ofxCvBlob {
public:
    float area = 0;   // enclosed by the outline polygon, square pixels
    float length = 0; // perimeter of the closed outline polygon
    ofRectangle boundingRect;
    ofPoint centroid;
    bool hole = false;
    std::vector<ofPoint> pts; // outline vertices in outline order, z = 0
    int nPts = 0;
};
