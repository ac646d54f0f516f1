#include "frameReport.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace {

template <class T> void appendNumber(std::string& out, T value) {
    char buffer[32];
    const std::to_chars_result r = std::to_chars(buffer, buffer + sizeof(buffer), value);
    out.append(buffer, r.ptr);
}

void appendFixed(std::string& out, double value, int decimals) {
    if (!std::isfinite(value)) value = 0; // JSON has no NaN or infinity
    char buffer[48];
    const std::to_chars_result r =
        std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::fixed, decimals);
    out.append(buffer, r.ec == std::errc() ? r.ptr : buffer);
}

void appendField(std::string& out, const char* name, int value) {
    out += '"';
    out += name;
    out += "\":";
    appendNumber(out, value);
}

// A box in camera pixels as its four fields, x and y of its corner, then w and h.
void appendBox(std::string& out, int x, int y, int w, int h) {
    appendField(out, "x", x);
    out += ',';
    appendField(out, "y", y);
    out += ',';
    appendField(out, "w", w);
    out += ',';
    appendField(out, "h", h);
}

} // namespace

void appendJsonLine(const FrameReport& report, std::uint64_t dropped, std::string& out) {
    out += "{\"version\":";
    appendNumber(out, kJsonFormatVersion);
    out += ",\"frame\":";
    appendNumber(out, report.frame);
    out += ",\"time\":";
    appendFixed(out, report.time, 6);
    out += ",\"sensorTime\":";
    appendNumber(out, report.sensorTime);
    out += ",\"dropped\":";
    appendNumber(out, dropped);
    out += ",\"blobs\":[";
    for (std::size_t i = 0; i < report.blobs.size(); ++i) {
        const BlobReport& b = report.blobs[i];
        out += i ? ",{" : "{";
        appendBox(out, b.x, b.y, b.w, b.h);
        out += ",\"area\":";
        appendFixed(out, b.area, 1);
        out += ',';
        appendField(out, "depthMm", b.depthMm);
        out += '}';
    }
    out += "],\"faces\":[";
    for (std::size_t i = 0; i < report.faces.size(); ++i) {
        const FaceReport& f = report.faces[i];
        out += i ? ",{" : "{";
        appendField(out, "blob", f.blob);
        out += ',';
        appendBox(out, f.x, f.y, f.w, f.h);
        out += ',';
        appendField(out, "distanceMm", f.distanceMm);
        out += ",\"widthM\":";
        appendFixed(out, f.widthMetres, 3);
        out += '}';
    }
    out += "]}\n";
}
