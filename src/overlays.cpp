#include "overlays.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "keyMap.h"
#include "ofBitmapFont.h"
#include "ofGraphics.h"
#include "options.h"
#include "sensorStatus.h"

namespace overlay {
namespace {

constexpr float kLine = 14;      // one text line, the font's cell height
constexpr float kPad = 6;        // around the text inside a box
constexpr int kShade = 0;        // boxes behind text: black, mostly opaque, so text reads on
constexpr int kShadeAlpha = 190; // the white mask as on the dark background

float textWidth(const std::string& text) {
    return static_cast<float>(text.size() * kBitmapCellWidth);
}

struct BoxSize {
    float width, height;
};

// The shaded box around lines of text: the widest line and every line, padded.
BoxSize textBoxSize(const std::vector<std::string>& lines) {
    float width = 0;
    for (const std::string& line : lines)
        width = std::max(width, textWidth(line));
    return {width + 2 * kPad, static_cast<float>(lines.size()) * kLine + 2 * kPad};
}

// A shaded box with lines of text in it, the first cell's top-left at (x, y).
void drawTextBox(const std::vector<std::string>& lines, float x, float y, int colour) {
    const BoxSize size = textBoxSize(lines);
    ofFill();
    ofSetColor(kShade, kShade, kShade, kShadeAlpha);
    ofRect(x, y, size.width, size.height);
    ofSetHexColor(colour);
    for (std::size_t i = 0; i < lines.size(); ++i)
        ofDrawBitmapString(lines[i], x + kPad,
                           y + kPad + static_cast<float>(i) * kLine + kBitmapCellTop);
}

// One line of text on a tight shaded box; baseline at y.
void drawLabel(const std::string& text, float x, float y, int colour) {
    ofFill();
    ofSetColor(kShade, kShade, kShade, kShadeAlpha);
    ofRect(x - 2, y - kBitmapCellTop - 1, textWidth(text) + 4, kLine + 1);
    ofSetHexColor(colour);
    ofDrawBitmapString(text, x, y);
}

std::string fixed(double value, int decimals) {
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return lines;
}

} // namespace

std::vector<std::string> helpLines() {
    std::vector<std::string> lines = {"Keys", ""};
    for (const std::string& line : splitLines(keyHelpText(2)))
        lines.push_back(line);
    lines.push_back("");
    for (const std::string& line : splitLines(saveRuleText()))
        lines.push_back(line);
    return lines;
}

void drawHelp(const std::vector<std::string>& lines, int windowWidth, int windowHeight) {
    const BoxSize size = textBoxSize(lines);
    ofPushStyle();
    drawTextBox(lines, std::floor((static_cast<float>(windowWidth) - size.width) / 2),
                std::floor((static_cast<float>(windowHeight) - size.height) / 2), 0xFFFFFF);
    ofPopStyle();
}

std::vector<std::string> infoLines(const Info& info) {
    return {
        "sensor: " + info.sensor,
        "sensor rate: " + rateText(info.sensorRate),
        // The frame loop's estimate is never negative, so this never reads "-".
        "drawing rate: " + rateText(info.drawRate),
        info.detector + ": " + (info.cascade ? "loaded" : "not loaded"),
        "blobs: " + std::to_string(info.blobs) + ", faces: " + std::to_string(info.faces),
        "band: " + info.band,
        "tilt: " + info.tilt,
    };
}

std::string depthPaneLabel(const Info& info) {
    return "depth band " + info.band;
}

void drawInfo(const Info& info) {
    ofPushStyle();
    // Pane labels on each pane's top-left corner.
    drawLabel(depthPaneLabel(info), 4, 4 + kBitmapCellTop, 0xFFFFFF);
    drawLabel("camera", kCameraViewX + 4, 4 + kBitmapCellTop, 0xFFFFFF);
    drawLabel("cut-outs", 4, kGalleryY + 4 + kBitmapCellTop, 0xFFFFFF);

    // The figures, in the strip right of the views, below the recording dot's place.
    const std::vector<std::string> figures = infoLines(info);
    const float x = kStripX + 4, top = 30;
    drawTextBox(figures, x, top, 0xFFFFFF);

    // The legend: a sample of each colour and what it marks.
    struct Entry {
        int colour;
        bool outline;
        const char* text;
    };
    const Entry legend[] = {
        {kBlobBoxColour, true, "blob bounds"},      {kBlobOutlineColour, true, "blob outline"},
        {kFaceColour, true, "face (cut-outs)"},     {kCameraFaceColour, true, "face on camera (f)"},
        {kRecordingColour, false, "recording (r)"},
    };
    const float legendTop = top + textBoxSize(figures).height + 6;
    std::vector<std::string> texts = {"colours:"};
    for (const Entry& e : legend)
        texts.push_back(std::string("    ") + e.text);
    drawTextBox(texts, x, legendTop, 0xFFFFFF);
    for (std::size_t i = 0; i < std::size(legend); ++i) {
        const float rowTop = legendTop + kPad + static_cast<float>(i + 1) * kLine;
        ofSetHexColor(legend[i].colour);
        if (legend[i].outline) {
            ofNoFill();
            ofRect(x + kPad + 2, rowTop + 2, 18, 9);
            ofFill();
        } else {
            ofCircle(x + kPad + 11, rowTop + 7, 5);
        }
    }
    ofPopStyle();
}

std::string distanceLabel(const FaceResult& face) {
    return face.distanceMm == 0 ? "no depth" : fixed(face.distanceMm / 1000.0, 2) + " m";
}

std::string widthLabel(const FaceResult& face) {
    if (face.widthMetres <= 0) return "";
    return std::to_string(std::lround(face.widthMetres * 100)) + " cm wide";
}

void drawCameraFaces(const std::vector<FaceResult>& faces) {
    ofPushStyle();
    for (const FaceResult& face : faces) {
        const float x = kCameraViewX + static_cast<float>(face.x) * kViewScale;
        const float y = static_cast<float>(face.y) * kViewScale;
        const float w = static_cast<float>(face.w) * kViewScale;
        const float h = static_cast<float>(face.h) * kViewScale;
        ofNoFill();
        ofSetHexColor(kCameraFaceColour);
        ofRect(std::round(x), std::round(y), std::round(w), std::round(h));
        // The distance above the box (below it when the box touches the top), the width
        // below it.
        const float above = y - 4;
        const float below = y + h + kBitmapCellTop + 4;
        const bool room = above - kBitmapCellTop >= 0;
        // Labels stay on the camera view, off the strip beside it.
        const auto left = [x](const std::string& text) {
            return std::round(std::min(x, kCameraViewX + kViewWidth - textWidth(text) - 2));
        };
        const std::string distance = distanceLabel(face);
        drawLabel(distance, left(distance), std::round(room ? above : below), kCameraFaceColour);
        const std::string width = widthLabel(face);
        if (!width.empty())
            drawLabel(width, left(width), std::round(room ? below : below + kLine),
                      kCameraFaceColour);
    }
    ofPopStyle();
}

std::string personLabel(const TrackedPerson& person) {
    return std::to_string(person.id) + "  " +
           (person.seen ? fixed(person.centroid.z, 2) + " m" : std::string("hidden"));
}

void drawPeople(const std::vector<TrackedPerson>& people) {
    ofPushStyle();
    for (const TrackedPerson& p : people) {
        const float x = std::round(static_cast<float>(p.x) * kViewScale);
        const float y = std::round(static_cast<float>(p.y) * kViewScale);
        ofNoFill();
        ofSetHexColor(kPersonColour);
        if (p.seen)
            ofRect(x, y, std::round(static_cast<float>(p.w) * kViewScale),
                   std::round(static_cast<float>(p.h) * kViewScale));
        // Inside the box's top-left corner, kept on the mask view.
        const std::string label = personLabel(p);
        const float left = std::min(x + 3, kViewWidth - textWidth(label) - 2);
        drawLabel(label, std::max(2.f, left), std::min(y + 3 + kBitmapCellTop, kViewHeight - 4),
                  kPersonColour);
    }
    ofPopStyle();
}

void drawRecordingDot(int windowWidth) {
    ofPushStyle();
    ofFill();
    const float cx = static_cast<float>(windowWidth) - 16;
    ofSetHexColor(kRecordingColour);
    ofCircle(cx, 14, 8);
    drawLabel("REC", cx - 14 - textWidth("REC"), 14 + 4, kRecordingColour);
    ofPopStyle();
}

} // namespace overlay
