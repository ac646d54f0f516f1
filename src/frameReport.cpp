/*
 * Writes a frame's results as JSON by hand, appending piece by piece to a string the caller owns.
 * The small helpers write one value or field each and no comma around it; the functions that call
 * them place the commas and brackets, so a new field needs its own. Numbers go through
 * std::to_chars, which ignores the locale and allocates nothing. A finished line can later have
 * its drop count replaced in place, which relies on the exact spelling of that field.
 */
#include "frameReport.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace {

// Called with integers only. The longest 64-bit one takes 20 characters, as -9223372036854775808
// does, so the 32-byte buffer always suffices and the error code needs no check.
template <class T> void appendNumber(std::string& out, T value) {
    char buffer[32];
    const std::to_chars_result r = std::to_chars(buffer, buffer + sizeof(buffer), value);
    out.append(buffer, r.ptr);
}

// Keeps trailing zeros: 1.5 with 3 decimals becomes 1.500.
void appendFixed(std::string& out, double value, int decimals) {
    if (!std::isfinite(value)) value = 0; // JSON has no NaN or infinity
    char buffer[48];
    const std::to_chars_result r =
        std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::fixed, decimals);
    out.append(buffer, r.ec == std::errc() ? r.ptr : buffer);
}

// The name goes out unescaped, so it must hold no quote or backslash. The name "id" with 7 gives
// "id":7.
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

// [x,y,z] to the millimetre (or the millimetre a second).
void appendTriple(std::string& out, const Vec3& v) {
    out += '[';
    appendFixed(out, v.x, 3);
    out += ',';
    appendFixed(out, v.y, 3);
    out += ',';
    appendFixed(out, v.z, 3);
    out += ']';
}

// Starts with a comma because it continues the object after the faces array, and leaves that
// object open for appendJsonLine to close.
void appendPeople(const FrameResults& report, std::string& out) {
    out += ",\"people\":[";
    for (std::size_t i = 0; i < report.people.size(); ++i) {
        const TrackedPerson& p = report.people[i];
        // The comma goes before every element but the first, so none is left hanging before the
        // closing bracket.
        out += i ? ",{" : "{";
        appendField(out, "id", p.id);
        out += ',';
        appendField(out, "ageFrames", p.ageFrames);
        out += ",\"ageS\":";
        appendFixed(out, p.ageSeconds, 3);
        out += p.seen ? ",\"seen\":true," : ",\"seen\":false,";
        appendField(out, "blob", p.blob);
        out += ',';
        appendBox(out, p.x, p.y, p.w, p.h);
        out += ",\"positionM\":";
        appendTriple(out, p.centroid);
        out += ",\"velocityMps\":";
        appendTriple(out, p.velocity);
        out += ",\"faces\":[";
        for (std::size_t k = 0; k < p.faces.size(); ++k) {
            const int face = p.faces[k];
            out += k ? ",{" : "{";
            appendField(out, "face", face);
            out += ",\"positionM\":";
            // The number is an index into this report's faces. The sign is tested first, since a
            // negative one cast to size_t would become huge. An index outside the list still gets
            // its entry, with a position of three zeros, which is also what a face without a
            // distance has.
            const bool known = face >= 0 && static_cast<std::size_t>(face) < report.faces.size();
            appendTriple(out,
                         known ? report.faces[static_cast<std::size_t>(face)].position : Vec3());
            out += '}';
        }
        out += "],";
        appendField(out, "faceFrames", p.faceFrames);
        out += ',';
        appendField(out, "recentFrames", p.recentFrames);
        out += '}';
    }
    out += "],\"events\":[";
    for (std::size_t i = 0; i < report.events.size(); ++i) {
        const PersonEvent& e = report.events[i];
        out += i ? ",{" : "{";
        // Any type other than Entered is written as "left", so a new event type needs a branch of
        // its own here.
        out += e.type == PersonEventType::Entered ? "\"type\":\"entered\"," : "\"type\":\"left\",";
        appendField(out, "id", e.id);
        out += ",\"time\":";
        appendFixed(out, e.time, 6);
        out += '}';
    }
    out += ']';
}

} // namespace

// Does not clear out, so a caller that reuses its string must empty it first. The drop count comes
// before the arrays, where setDroppedField meets it first.
void appendJsonLine(const FrameResults& report, std::uint64_t dropped, std::string& out) {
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
        const BlobResult& b = report.blobs[i];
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
        const FaceResult& f = report.faces[i];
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
    out += ']';
    // Without tracking, the people and events fields are absent altogether, which a reader can
    // tell from empty arrays.
    if (report.tracking) appendPeople(report, out);
    out += "}\n";
}

// Only the digits are exchanged, and the line grows or shrinks to fit: with 12 for the 9 in
// ,"dropped":9, it becomes one character longer.
bool setDroppedField(std::string& line, std::uint64_t dropped) {
    static const std::string kField = ",\"dropped\":";
    const std::size_t at = line.find(kField);
    if (at == std::string::npos) return false;
    const std::size_t start = at + kField.size();
    std::size_t end = start;
    // Stops at the first character that is no digit, in these lines the comma before "blobs".
    while (end < line.size() && line[end] >= '0' && line[end] <= '9')
        ++end;
    // The largest 64-bit count has 20 digits, so 24 bytes are enough.
    char buffer[24];
    const std::to_chars_result r = std::to_chars(buffer, buffer + sizeof(buffer), dropped);
    line.replace(start, end - start, buffer, static_cast<std::size_t>(r.ptr - buffer));
    return true;
}
