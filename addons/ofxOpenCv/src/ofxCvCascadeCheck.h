#pragma once
// The content check of a cascade file before OpenCV is given it. OpenCV 4.6's cascade loader
// trusts what the file says in places where a wrong value makes it, or the detector after it,
// read or write outside its own tables: more than three rectangles in a Haar feature (written
// into a fixed array of three, also by its converter of the old format), a node's feature
// index beyond the feature list, child and leaf indices beyond their tree, fewer leaves than
// its trees walk, tilted Haar rectangles and LBP blocks reaching outside the window (it checks
// only the upright extent), categorical splits too narrow for LBP's 256 codes, and child
// indices that loop. The check reads the file with OpenCV's own parser and walks every value
// the detector will use, in both the current format and the old one OpenCV converts.
#include <string>

// Why the file must not be loaded as a cascade, or "" when OpenCV may load and run it.
std::string ofxCvCheckCascadeFile(const std::string& path);
