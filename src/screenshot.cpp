#include "screenshot.h"

#include <png.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <vector>

#include "ofGraphics.h"

namespace {

// What libpng's callbacks fill: the encoded bytes, and the reason of a failure, which is
// kept for our own line instead of libpng printing it.
struct PngTarget {
    std::vector<unsigned char> bytes;
    char reason[200] = "";
};

void keepError(png_structp png, png_const_charp message) {
    auto* target = static_cast<PngTarget*>(png_get_error_ptr(png));
    std::snprintf(target->reason, sizeof target->reason, "%s", message);
    png_longjmp(png, 1);
}

void dropWarning(png_structp, png_const_charp) {}

void appendBytes(png_structp png, png_bytep data, png_size_t length) {
    auto* target = static_cast<PngTarget*>(png_get_io_ptr(png));
    bool full = false;
    try {
        target->bytes.insert(target->bytes.end(), data, data + length);
    } catch (const std::bad_alloc&) {
        full = true;
    }
    // Outside the catch: libpng leaves through longjmp, which must skip no C++ frame.
    if (full) png_error(png, "out of memory");
}

void flushNothing(png_structp) {}

// The write structures, destroyed however the encoding ends.
struct PngWriter {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~PngWriter() { png_destroy_write_struct(&png, &info); }
};

// Encodes the rows (BGR, 8 bits a channel) into target; false with target.reason set when
// libpng failed. Nothing with a destructor is made after setjmp: libpng's errors come back
// through longjmp.
bool encodePng(const std::vector<png_bytep>& rows, int width, PngTarget& target) {
    PngWriter writer;
    writer.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &target, keepError, dropWarning);
    if (writer.png == nullptr) {
        std::snprintf(target.reason, sizeof target.reason, "%s", "out of memory");
        return false;
    }
    writer.info = png_create_info_struct(writer.png);
    if (writer.info == nullptr) {
        std::snprintf(target.reason, sizeof target.reason, "%s", "out of memory");
        return false;
    }
    if (setjmp(png_jmpbuf(writer.png))) return false;
    png_set_write_fn(writer.png, &target, appendBytes, flushNothing);
    // A fast compression level: the picture is taken on the frame loop's thread.
    png_set_compression_level(writer.png, 1);
    png_set_IHDR(writer.png, writer.info, static_cast<png_uint_32>(width),
                 static_cast<png_uint_32>(rows.size()), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(writer.png, writer.info);
    // The rows are BGR as OpenCV keeps them; libpng swaps them to the file's RGB.
    png_set_bgr(writer.png);
    png_write_image(writer.png, const_cast<png_bytepp>(rows.data()));
    png_write_end(writer.png, writer.info);
    return true;
}

} // namespace

bool saveWindowPng(const std::string& path, int width, int height, std::string& error) {
    std::vector<unsigned char> rgb;
    if (!ofGrabScreen(width, height, rgb)) {
        error = "no picture to read (no GL context or an empty window)";
        return false;
    }
    const cv::Mat picture(height, width, CV_8UC3, rgb.data());
    cv::Mat bgr;
    cv::cvtColor(picture, bgr, cv::COLOR_RGB2BGR);
    return writePng(path, bgr, error);
}

bool writePng(const std::string& path, const cv::Mat& bgr, std::string& error) {
    if (bgr.empty() || bgr.type() != CV_8UC3) {
        error = "cannot encode " + path + " as PNG: not an 8-bit, 3-channel picture";
        return false;
    }
    // Encoded in memory and written here: libpng writing the file itself prints its own
    // "libpng error" line on a failed write, ahead of ours, and gives no reason.
    std::vector<png_bytep> rows(static_cast<size_t>(bgr.rows));
    for (int y = 0; y < bgr.rows; ++y)
        rows[static_cast<size_t>(y)] = const_cast<png_bytep>(bgr.ptr(y));
    PngTarget png;
    if (!encodePng(rows, bgr.cols, png)) {
        error = "cannot encode " + path + " as PNG: " + png.reason;
        return false;
    }
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    const bool wrote = std::fwrite(png.bytes.data(), 1, png.bytes.size(), file) == png.bytes.size();
    const int writeError = errno;
    const bool closed = std::fclose(file) == 0;
    if (!wrote || !closed) {
        error = "cannot write " + path + ": " + std::strerror(wrote ? errno : writeError);
        // A picture cut short is no picture; only a file of our own is taken away.
        std::error_code ignored;
        if (std::filesystem::is_regular_file(path, ignored)) std::filesystem::remove(path, ignored);
        return false;
    }
    return true;
}
