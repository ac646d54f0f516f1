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
//
// Before any OpenCV parser sees the file, a scan in chunks (ofxCvCascadeScan.h) refuses what
// would bring the parsers down or eat the memory: OpenCV's XML, YAML and JSON parsers call
// themselves once per nested element, about 160 to 400 bytes of stack a level, so that some
// 21 000 nested XML elements overflow an 8 MiB stack. Elements may nest at most
// kOfxCvCascadeMaxDepth (256) deep, which leaves room on a thread's smaller stack too, while
// OpenCV's own cascades nest 7 (10 in the old format); the file, and what a ".gz" file unpacks
// to, may have at most kOfxCvCascadeMaxBytes (32 MiB; the largest OpenCV ships has 2.6 MB).
// A NUL byte, after which OpenCV's line reader drops the rest of the line, and YAML's base64
// blocks (!!binary), which its parser reads past the end of a line, are refused too.
#include <string>

constexpr int kOfxCvCascadeMaxDepth = 256;
constexpr long kOfxCvCascadeMaxBytes = 32L << 20;

// Why the file must not be loaded as a cascade, or "" when OpenCV may load and run it.
std::string ofxCvCheckCascadeFile(const std::string& path);
