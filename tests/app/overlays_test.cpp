// The overlays' texts and places, without a window: faces moved from their crops onto the
// camera image with their distance and width, the information panel, the help.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "faceGeometry.h"
#include "keyMap.h"
#include "overlays.h"

namespace {

TEST(Overlays, FacesMoveFromTheirCropsWithTheMedianDepthAndWidth) {
    // The room at 3 m, a face-sized patch at 1.5 m where crop 1's face is, no reading where
    // crop 0's second face is.
    std::vector<uint16_t> depth(640 * 480, 3000);
    for (int y = 110; y < 150; ++y)
        for (int x = 310; x < 350; ++x)
            depth[static_cast<size_t>(y * 640 + x)] = 1500;
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x)
            depth[static_cast<size_t>(y * 640 + x)] = 0;
    const std::vector<ofRectangle> origins = {
        {0, 0, 200, 200}, {300, 100, 100, 100}, {500, 0, 50, 50}};
    const std::vector<int> counts = {2, 1, 0};
    const std::vector<ofRectangle> faces = {{100, 100, 30, 30}, {0, 0, 20, 20}, {10, 10, 40, 40}};
    const double focal = faceGeometry::focalLengthPixels(120, 0.1042);
    std::vector<uint16_t> scratch;
    const auto shown = overlay::cameraFaces(origins, counts, faces, depth.data(), focal, scratch);
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[0].box.x, 100);
    EXPECT_EQ(shown[0].distanceMm, 3000);
    EXPECT_EQ(shown[1].distanceMm, 0);
    EXPECT_EQ(shown[1].widthMetres, 0);
    EXPECT_EQ(shown[2].box.x, 310);
    EXPECT_EQ(shown[2].box.y, 110);
    EXPECT_EQ(shown[2].box.width, 40);
    EXPECT_EQ(shown[2].distanceMm, 1500);
    EXPECT_DOUBLE_EQ(shown[2].widthMetres, faceGeometry::widthMetres(40, 1500, focal));

    EXPECT_EQ(overlay::distanceLabel(shown[2]), "1.50 m");
    EXPECT_EQ(overlay::widthLabel(shown[2]), "10 cm wide"); // 40 px at 1.5 m
    EXPECT_EQ(overlay::distanceLabel(shown[1]), "no depth");
    EXPECT_EQ(overlay::widthLabel(shown[1]), "");

    // Without depth or calibration: the boxes still, no figures.
    const auto bare = overlay::cameraFaces(origins, counts, faces, nullptr, 0, scratch);
    ASSERT_EQ(bare.size(), 3u);
    EXPECT_EQ(bare[2].distanceMm, 0);
    // Lists cut short (a broken tracker state) never read past their ends.
    EXPECT_EQ(overlay::cameraFaces(origins, {5}, faces, nullptr, 0, scratch).size(), 3u);
    EXPECT_TRUE(overlay::cameraFaces({}, counts, faces, nullptr, 0, scratch).empty());
}

TEST(Overlays, InformationPanelGivesEveryFigure) {
    overlay::Info info;
    info.band = "0.83-2.89 m";
    info.sensor = "stale since 3 s";
    info.sensorRate = 29.94;
    info.drawRate = 19.87f;
    info.cascade = true;
    info.blobs = 3;
    info.faces = 2;
    info.tilt = "4 degrees";
    EXPECT_EQ(
        overlay::infoLines(info),
        (std::vector<std::string>{"sensor: stale since 3 s", "sensor rate: 29.9 fps",
                                  "drawing rate: 19.9 fps", "cascade: loaded", "blobs: 3, faces: 2",
                                  "band: 0.83-2.89 m", "tilt: 4 degrees"}));
    EXPECT_EQ(overlay::depthPaneLabel(info), "depth band 0.83-2.89 m");
    info.sensorRate = -1;
    info.cascade = false;
    const auto lines = overlay::infoLines(info);
    EXPECT_EQ(lines[1], "sensor rate: -");
    EXPECT_EQ(lines[3], "cascade: not loaded");
    info.detector = "BlazeFace";
    EXPECT_EQ(overlay::infoLines(info)[3], "BlazeFace: not loaded");
    // The panel fits the strip beside the views (224 pixels, 8 a character, and its margins).
    info.sensor = "stale since 1000 s";
    for (const std::string& line : overlay::infoLines(info))
        EXPECT_LE(line.size(), 26u) << line;
}

TEST(Overlays, HelpListsEveryKeyWithinTheWindow) {
    const std::vector<std::string> lines = overlay::helpLines();
    for (const KeyHelp& key : keyHelp()) {
        bool found = false;
        for (const std::string& line : lines)
            found = found ||
                    (line.rfind("  " + key.keys + " ", 0) == 0 && line.size() >= key.text.size() &&
                     line.compare(line.size() - key.text.size(), key.text.size(), key.text) == 0);
        EXPECT_TRUE(found) << key.keys;
    }
    for (const std::string& line : lines)
        EXPECT_LE(line.size() * 8 + 12, 1024u) << line;
}

} // namespace
