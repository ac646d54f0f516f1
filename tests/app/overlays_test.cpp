// The overlays' texts and places, without a window: the frame's results that the faces on
// the camera view show (moved from their crops, with their distance and width), the
// information panel, the help.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "faceGeometry.h"
#include "frameResultsBuilder.h"
#include "keyMap.h"
#include "overlays.h"

namespace {

// The frame's results, as the update builds them once: each face moved from its crop into
// the camera image with its median depth, real width and position; the labels the overlay
// writes for them.
TEST(FrameResults, FacesMoveFromTheirCropsWithTheirDistanceWidthAndPosition) {
    // The room at 3 m, a face-sized patch at 1.5 m where crop 1's face is, no reading where
    // crop 0's second face is.
    std::vector<uint16_t> depth(640 * 480, 3000);
    for (int y = 110; y < 150; ++y)
        for (int x = 310; x < 350; ++x)
            depth[static_cast<size_t>(y * 640 + x)] = 1500;
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x)
            depth[static_cast<size_t>(y * 640 + x)] = 0;
    std::vector<ofxCvBlob> blobs(3);
    blobs[0].boundingRect = {0, 0, 200, 200};
    blobs[1].boundingRect = {300, 100, 100, 100};
    blobs[2].boundingRect = {500, 0, 50, 50};
    std::vector<std::vector<ofxCvBlob>> faces(3);
    for (const auto& [crop, box] : {std::pair<int, ofRectangle>{0, {100, 100, 30, 30}},
                                    {0, {0, 0, 20, 20}},
                                    {1, {10, 10, 40, 40}}}) {
        ofxCvBlob face;
        face.boundingRect = box;
        faces[static_cast<size_t>(crop)].push_back(face);
    }
    const double focal = faceGeometry::focalLengthPixels(120, 0.1042);
    FrameSources in;
    in.frame = 4;
    in.time = 1.25;
    in.blobs = &blobs;
    in.blobCount = 3;
    in.facesPerCrop = &faces;
    in.depthMm = depth.data();
    in.width = 640, in.height = 480;
    in.focalPixels = focal;
    FrameResultsBuilder builder;
    FrameResults r;
    builder.build(in, r);
    EXPECT_EQ(r.frame, 4u);
    EXPECT_EQ(r.time, 1.25);
    ASSERT_EQ(r.blobs.size(), 3u);
    EXPECT_EQ(r.blobs[0].faceCount, 2);
    EXPECT_EQ(r.blobs[1].firstFace, 2);
    EXPECT_EQ(r.blobs[1].faceCount, 1);
    EXPECT_EQ(r.blobs[2].faceCount, 0);
    EXPECT_EQ(r.blobs[0].depthMm, 0); // only the face stream asks for them
    ASSERT_EQ(r.faces.size(), 3u);
    EXPECT_EQ(r.faces[0].x, 100);
    EXPECT_EQ(r.faces[0].distanceMm, 3000);
    EXPECT_EQ(r.faces[1].distanceMm, 0);
    EXPECT_EQ(r.faces[1].widthMetres, 0);
    EXPECT_EQ(r.faces[1].position.z, 0);
    EXPECT_EQ(r.faces[2].blob, 1);
    EXPECT_EQ(r.faces[2].inCrop.x, 10);
    EXPECT_EQ(r.faces[2].x, 310);
    EXPECT_EQ(r.faces[2].y, 110);
    EXPECT_EQ(r.faces[2].w, 40);
    EXPECT_EQ(r.faces[2].distanceMm, 1500);
    EXPECT_DOUBLE_EQ(r.faces[2].widthMetres, faceGeometry::widthMetres(40, 1500, focal));
    // Its centre, pixel (329.5, 129.5), at 1.5 m.
    EXPECT_NEAR(r.faces[2].position.x, 9.5 * 1.5 / focal, 1e-12);
    EXPECT_NEAR(r.faces[2].position.y, -110.5 * 1.5 / focal, 1e-12);
    EXPECT_EQ(r.faces[2].position.z, 1.5);

    EXPECT_EQ(overlay::distanceLabel(r.faces[2]), "1.50 m");
    EXPECT_EQ(overlay::widthLabel(r.faces[2]), "10 cm wide"); // 40 px at 1.5 m
    EXPECT_EQ(overlay::distanceLabel(r.faces[1]), "no depth");
    EXPECT_EQ(overlay::widthLabel(r.faces[1]), "");

    // The face-size filter keeps only the faces of its widths: 10 cm, not 16 cm, nor one of
    // no known width.
    in.faceSize = true;
    in.minFaceMetres = 0.05, in.maxFaceMetres = 0.12;
    builder.build(in, r);
    ASSERT_EQ(r.faces.size(), 1u);
    EXPECT_EQ(r.faces[0].x, 310);
    EXPECT_EQ(r.blobs[0].faceCount, 0);
    EXPECT_EQ(r.blobs[1].firstFace, 0);

    // Without depth or calibration: the boxes still, no figures.
    in.faceSize = false;
    in.depthMm = nullptr;
    in.focalPixels = 0;
    builder.build(in, r);
    ASSERT_EQ(r.faces.size(), 3u);
    EXPECT_EQ(r.faces[2].distanceMm, 0);
    // Lists that disagree (a broken tracker state) are never read past their ends.
    in.blobCount = 5;
    faces.resize(1);
    builder.build(in, r);
    EXPECT_EQ(r.blobs.size(), 1u);
    EXPECT_EQ(r.faces.size(), 2u);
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
