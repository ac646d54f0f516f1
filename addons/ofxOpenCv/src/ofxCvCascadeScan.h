#pragma once
// The scan of a cascade file's text before any OpenCV parser reads it: its size and the depth
// to which its elements nest, read in chunks as OpenCV's FileStorage would read the file
// (the name up to a last '?', a ".gz" name unpacked, XML, YAML or JSON by its first line).
// The limits and why they exist are in ofxCvCascadeCheck.h.
#include <string>

// Why OpenCV's parser must not read the file, or "" when it may (also when OpenCV will not take
// it as XML, YAML or JSON at all, or cannot open it: its own reading then says why).
std::string ofxCvScanCascadeFile(const std::string& path);
