#pragma once
// Gray pictures as JPEG, with libjpeg-turbo: fast, and on whatever thread calls it, into a
// buffer it keeps from picture to picture.
#include <cstdint>
#include <string>
#include <vector>

class JpegEncoder {
public:
    JpegEncoder();
    ~JpegEncoder();
    JpegEncoder(const JpegEncoder&) = delete;
    JpegEncoder& operator=(const JpegEncoder&) = delete;

    // The JPEG of a width x height gray picture whose rows are stride bytes apart, appended
    // to out; false (out as it was) when the library refuses it.
    bool encodeGray(const uint8_t* pixels, int width, int height, int stride, int quality,
                    std::vector<unsigned char>& out);

private:
    void* handle_ = nullptr; // tjhandle
    std::vector<unsigned char> buffer_;
};
