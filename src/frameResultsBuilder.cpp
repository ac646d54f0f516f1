/*
 * Combines the blobs, the faces found in each crop and the depth frame into one FrameResults.
 * Faces of all blobs go into a single list, blob after blob, and each blob keeps the range that is
 * its own. Each face is moved from crop to camera pixels first, then measured there, and only then
 * filtered by size, because its width depends on its distance.
 */
#include "frameResultsBuilder.h"

#include <algorithm>

#include "faceGeometry.h"

void FrameResultsBuilder::build(const FrameSources& in, FrameResults& out) {
    out.frame = in.frame;
    out.time = in.time;
    out.sensorTime = in.sensorTime;
    // Clearing keeps the vectors' capacity, so an out reused from frame to frame seldom allocates,
    // and nothing of the last frame survives the early return below.
    out.blobs.clear();
    out.faces.clear();
    out.tracking = false;
    out.people.clear();
    out.events.clear();
    if (!in.blobs || !in.facesPerCrop) return;
    // The smallest of the three counts keeps every index in range: a blobCount of 5 with 4 crops
    // gives 4 blobs.
    const int blobs = std::min({in.blobCount, static_cast<int>(in.blobs->size()),
                                static_cast<int>(in.facesPerCrop->size())});
    for (int i = 0; i < blobs; ++i) {
        const ofxCvBlob& blob = (*in.blobs)[static_cast<size_t>(i)];
        BlobResult b;
        b.x = static_cast<int>(blob.boundingRect.x);
        b.y = static_cast<int>(blob.boundingRect.y);
        b.w = static_cast<int>(blob.boundingRect.width);
        b.h = static_cast<int>(blob.boundingRect.height);
        b.area = blob.area;
        b.centroid = blob.centroid;
        if (in.blobDepths)
            b.depthMm = faceGeometry::medianDepth(in.depthMm, in.mask, in.width, in.height,
                                                  blob.boundingRect, scratch_);
        // Taken before this blob's faces are added. With 3 faces already listed and 2 kept here,
        // firstFace is 3 and faceCount 5 - 3 = 2.
        b.firstFace = static_cast<int>(out.faces.size());
        for (const ofxCvBlob& found : (*in.facesPerCrop)[static_cast<size_t>(i)]) {
            const ofRectangle& r = found.boundingRect;
            FaceResult f;
            f.blob = i;
            f.inCrop = r;
            // The crop's top-left corner in the camera image, as the crop step took it.
            f.x = b.x + static_cast<int>(r.x);
            f.y = b.y + static_cast<int>(r.y);
            f.w = static_cast<int>(r.width);
            f.h = static_cast<int>(r.height);
            const ofRectangle inCamera(static_cast<float>(f.x), static_cast<float>(f.y), r.width,
                                       r.height);
            f.distanceMm =
                faceGeometry::medianDepth(in.depthMm, in.width, in.height, inCamera, scratch_);
            f.widthMetres = faceGeometry::widthMetres(r.width, f.distanceMm, in.focalPixels);
            // The centre lies between the first and last pixel: x 100 and w 41 cover 100 to 140,
            // so 120.
            if (f.distanceMm > 0)
                f.position = cameraPoint(f.x + (f.w - 1) / 2.0, f.y + (f.h - 1) / 2.0,
                                         f.distanceMm / 1000.0, in.focalPixels);
            // Without a distance the size is unknown, so the filter cannot keep the face.
            if (in.faceSize &&
                !(f.widthMetres >= in.minFaceMetres && f.widthMetres <= in.maxFaceMetres))
                continue;
            out.faces.push_back(f);
        }
        b.faceCount = static_cast<int>(out.faces.size()) - b.firstFace;
        out.blobs.push_back(b);
    }
}
