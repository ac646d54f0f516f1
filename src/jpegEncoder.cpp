/*
 * Compresses gray pictures with one library handle and one buffer that every call reuses, so two
 * threads must not share an encoder at the same time.
 */
#include "jpegEncoder.h"

#include <turbojpeg.h>

JpegEncoder::JpegEncoder() : handle_(tjInitCompress()) {}

JpegEncoder::~JpegEncoder() {
    if (handle_) tjDestroy(static_cast<tjhandle>(handle_));
}

bool JpegEncoder::encodeGray(const uint8_t* pixels, int width, int height, int stride, int quality,
                             std::vector<unsigned char>& out) {
    if (!handle_ || !pixels || width <= 0 || height <= 0) return false;
    // The largest JPEG these can make, so that the library never allocates.
    buffer_.resize(tjBufSize(width, height, TJSAMP_GRAY));
    unsigned char* data = buffer_.data();
    // Goes in as the buffer's capacity and comes back as the JPEG's length, which is all that gets
    // appended.
    unsigned long size = buffer_.size();
    if (tjCompress2(static_cast<tjhandle>(handle_), pixels, width, stride, height, TJPF_GRAY, &data,
                    &size, TJSAMP_GRAY, quality, TJFLAG_NOREALLOC | TJFLAG_FASTDCT) != 0)
        return false;
    out.insert(out.end(), buffer_.data(), buffer_.data() + size);
    return true;
}
