#include "ofxKinectExtras.h"

// No images are compiled in; see the header.
const unsigned char* getFWData1473() {
    return nullptr;
}
unsigned int getFWSize1473() {
    return 0;
}
const unsigned char* getFWDatak4w() {
    return nullptr;
}
unsigned int getFWSizek4w() {
    return 0;
}
