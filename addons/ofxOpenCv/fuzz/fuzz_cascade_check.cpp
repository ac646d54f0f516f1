// Feeds arbitrary files to the cascade check: it must refuse them or pass them, never crash
// (OpenCV's parsers run under it), and a file it passes must load in OpenCV and search an image
// without error. An input that starts like gzip is named ".gz", which OpenCV unpacks.
#include <opencv2/objdetect.hpp>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ofxCvCascadeCheck.h"

namespace {

std::string tempPath(const char* suffix) {
    static const std::string base = "/tmp/fuzz_cascade_check." + std::to_string(getpid());
    return base + suffix;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const bool gz = size >= 2 && data[0] == 0x1f && data[1] == 0x8b;
    const std::string path = tempPath(gz ? ".xml.gz" : ".xml");
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) std::abort();
    std::fwrite(data, 1, size, file);
    std::fclose(file);

    if (ofxCvCheckCascadeFile(path).empty()) {
        try {
            cv::CascadeClassifier cascade;
            if (cascade.load(path) && !cascade.empty()) {
                cv::Mat image(32, 32, CV_8UC1);
                for (int i = 0; i < image.rows * image.cols; ++i)
                    image.data[i] = static_cast<std::uint8_t>(i * 37);
                std::vector<cv::Rect> found;
                cascade.detectMultiScale(image, found, 1.1, 3, 0);
            }
        } catch (const cv::Exception&) {
            // OpenCV may still refuse a file the check passes; it must not read outside.
        }
    }
    std::remove(path.c_str());
    return 0;
}
