#include "ofApp.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <locale>
#include <sstream>
#include <tuple>

#include <opencv2/core.hpp>

#include "bandMask.h"
#include "depthBand.h"
#include "faceGeometry.h"

void ofApp::setup() {
    ofSetLogLevel(options.quiet ? OF_LOG_WARNING : OF_LOG_VERBOSE);

    sensor.setRegistration(true);
    sensor.setReconnect(options.reconnect);
    sensor.init(ofxKinect::Setup{});
    if (options.deviceSerial.empty()) {
        sensor.open();
    } else {
        sensor.open(options.deviceSerial);
    }
    if (sensor.isConnected()) {
        ofLogNotice() << "sensor-emitter dist: " << sensor.getSensorEmitterDistance() << "cm";
        ofLogNotice() << "sensor-camera dist:  " << sensor.getSensorCameraDistance() << "cm";
        ofLogNotice() << "zero plane pixel size: " << sensor.getZeroPlanePixelSize() << "mm";
        ofLogNotice() << "zero plane dist: " << sensor.getZeroPlaneDistance() << "mm";
    }

    cameraGray.allocate(kImageWidth, kImageHeight);
    cameraImage.allocate(kImageWidth, kImageHeight);
    depthImage.allocate(kImageWidth, kImageHeight);
    nearMask.allocate(kImageWidth, kImageHeight);
    farMask.allocate(kImageWidth, kImageHeight);

    nearThreshold = kNearThreshold;
    farThreshold = kFarThreshold;
    if (options.nearMm > 0 || options.farMm > 0) {
        const depthBand::Thresholds t =
            depthBand::thresholds(sensor.getDepthTable(), options.nearMm, options.farMm);
        nearThreshold = t.nearThreshold;
        farThreshold = t.farThreshold;
        const std::pair<int, int> band =
            sensor.getDepthTable().bandMillimetres(farThreshold, nearThreshold);
        ofLogNotice() << "depth band: " << band.first << " mm to " << band.second << " mm";
    }

    ofSetFrameRate(kFrameRate);

    sensor.setCameraTiltAngle(0);

    blobCount = 0;
    minBlobArea = kMinBlobArea;
    maxBlobArea = kMaxBlobArea;
    maxBlobs = kMaxBlobs;

    if (options.detector == AppOptions::Detector::blazeface) {
        blazeFace.setup(options.detectorModel.empty() ? ofxCvBlazeFace::kDefaultModel
                                                      : options.detectorModel,
                        static_cast<float>(options.detectorThreshold));
    } else {
        faceFinder.setup(options.cascadeFile.empty() ? appConstants::kCascadeName
                                                     : options.cascadeFile);
    }

    faceStream.open(options.json ? stdout : nullptr, options.oscHost, options.oscPort);
    if (options.track) {
        TrackerSettings settings;
        settings.graceSeconds = options.trackGraceSeconds;
        tracker = PeopleTracker(settings);
    }
    startOutputs();
}

void ofApp::startOutputs() {
    std::string error;
    if (options.servePort >= 0) {
        if (!webView.start(options.serveHost, options.servePort, options.serveToken, error)) {
            ofLogError() << "--serve: " << error;
            exitStatus = 2;
            ofEndLoop();
            return;
        }
        ofLogNotice() << "browser view: " << webView.url();
    }
    if (options.mqttPort > 0) {
        MqttSettings mqtt;
        mqtt.host = options.mqttHost;
        mqtt.port = options.mqttPort;
        mqtt.user = options.mqttUser;
        mqtt.password = options.mqttPassword;
        mqtt.tls = options.mqttTls;
        mqtt.caFile = options.mqttCaFile;
        mqtt.prefix = options.mqttPrefix;
        mqtt.serial = sensor.isConnected() ? sensor.getSerial() : options.deviceSerial;
        mqtt.required = options.mqttRequired;
        if (!mqttFeed.start(mqtt, error)) {
            ofLogError() << "--mqtt: " << error;
            exitStatus = 2;
            ofEndLoop();
        }
    }
}

void ofApp::publishOutputs() {
    if (!outputsRunning()) return;
    // The line as --json made it, or made once here; each output puts its own dropped count
    // in it on its own thread.
    const std::string* line = faceStream.jsonLine();
    if (line == nullptr) {
        outputLine.clear();
        appendJsonLine(results, 0, outputLine);
        line = &outputLine;
    }
    mqttFeed.publishLine(*line);
    webView.publishLine(*line);
    if (!webView.watched()) return;
    const uint64_t now = ofGetElapsedTimeMicros();
    if (webView.picturesDue(now))
        webView.publishPictures(depthImage.getCvImage(), cameraGray.getCvImage(), now);
    if (now >= nextStatusMicros) {
        nextStatusMicros = now + kStatusIntervalMicros;
        webView.publishStatus(statusLine());
    }
}

std::string ofApp::statusLine() {
    const WebView::Counts view = webView.counts();
    const std::pair<int, int> band =
        sensor.getDepthTable().bandMillimetres(farThreshold, nearThreshold);
    std::ostringstream s;
    s.imbue(std::locale::classic());
    const std::string state = controls.sensorState(controlsView());
    // JSON has no NaN or infinity: a rate not known yet is -1.
    const auto rate = [](double r) { return std::isfinite(r) ? r : -1.0; };
    s << "{\"status\":{\"fps\":" << rate(ofGetFrameRate()) << ",\"sensor\":\"" << state
      << "\",\"sensorFps\":" << rate(controls.sensorRate()) << ",\"viewers\":" << view.viewers
      << ",\"band\":{\"nearMm\":" << band.first << ",\"farMm\":" << band.second
      << "},\"focalPixels\":" << focalPixels << ",\"width\":" << kImageWidth
      << ",\"height\":" << kImageHeight << ",\"dropped\":{\"lines\":" << view.droppedLines
      << ",\"pictures\":" << view.droppedPictures << ",\"viewers\":" << view.viewersDropped;
    if (mqttFeed.isRunning()) s << ",\"mqtt\":" << mqttFeed.counts().unsent;
    s << "}}}";
    return s.str();
}

void ofApp::update() {
    ofBackground(100, 100, 100, 255);

    sensor.update();
    controls.update(controlsView());
    if (!sensor.isFrameNew()) return;

    findBlobs(sensor.getRawDepthPixels(), sensor.getPixels());
    const double frameTime = static_cast<double>(ofGetElapsedTimeMicros()) / 1e6;
    focalPixels = faceGeometry::focalLengthPixels(sensor.getZeroPlaneDistance(),
                                                  sensor.getZeroPlanePixelSize());

    faceRects.clear();
    faceCounts.clear();
    blobCount = 0;
    cropBlobs();

    // Every crop's face search at once, so that the work can be shared out among threads;
    // the faces are those each crop's own search finds, in blob order. With --face-size each
    // crop is searched only from the window size its blob's distance allows. A detector that
    // reads colour gets the same boxes of the camera image.
    ofxCvFaceDetector& detector = faceDetector();
    if (detector.usesColor())
        cameraImage.setFromPixels(sensor.getPixels(), kImageWidth, kImageHeight);
    faceSearches.clear();
    for (size_t i = 0; i < blobCrops.size(); ++i) {
        ofxCvHaarFinder::Search search{&blobCrops[i], cv::Size(), cv::Size()};
        if (options.faceSize && !faceWindows(static_cast<int>(i), search.minSize))
            search.image = nullptr;
        if (detector.usesColor()) {
            const ofRectangle& box = blobFinder.blobs[i].boundingRect;
            search.color = cameraImage.getCvImage()(
                cv::Rect(static_cast<int>(box.x), static_cast<int>(box.y),
                         static_cast<int>(box.width), static_cast<int>(box.height)));
        }
        faceSearches.push_back(search);
    }
    detector.findFaces(faceSearches, facesPerCrop);
    buildResults(frameTime);
    // The crops' faces as the tracker state keeps them (those the face-size filter kept).
    for (const BlobResult& blob : results.blobs) {
        faceCounts.push_back(blob.faceCount);
        for (int f = 0; f < blob.faceCount; ++f)
            faceRects.push_back(results.faces[static_cast<size_t>(blob.firstFace + f)].inCrop);
        blobCount++;
    }
    if (options.track) trackPeople();

    if (faceStream.isActive() && !faceStream.publish(results)) {
        if (faceStream.failed()) exitStatus = 1; // frames lost: not a success
        ofEndLoop();
    }
    publishOutputs();
}

ofxCvFaceDetector& ofApp::faceDetector() {
    if (options.detector == AppOptions::Detector::blazeface) return blazeFace;
    return faceFinder;
}

void ofApp::buildResults(double time) {
    FrameSources sources;
    sources.frame = ++processedFrames;
    sources.time = time;
    sources.sensorTime = sensor.getDepthTimestamp();
    sources.blobs = &blobFinder.blobs;
    sources.blobCount = blobFinder.nBlobs;
    sources.facesPerCrop = &facesPerCrop;
    sources.depthMm = sensor.getRawDepthPixels();
    // The band mask, 640 bytes a row: a blob's depth is that of its own pixels.
    sources.mask = depthImage.getCvImage().ptr<unsigned char>(0);
    sources.width = kImageWidth;
    sources.height = kImageHeight;
    sources.focalPixels = focalPixels;
    sources.blobDepths = faceStream.isActive() || outputsRunning();
    sources.faceSize = options.faceSize;
    sources.minFaceMetres = options.minFaceMetres;
    sources.maxFaceMetres = options.maxFaceMetres;
    resultsBuilder.build(sources, results);
}

bool ofApp::faceWindows(int blob, cv::Size& minSize) {
    const ofRectangle& box = blobFinder.blobs[static_cast<size_t>(blob)].boundingRect;
    const cv::Mat& mask = depthImage.getCvImage();
    const std::pair<uint16_t, uint16_t> spread =
        faceGeometry::depthSpread(sensor.getRawDepthPixels(), mask.data, mask.step[0], kImageWidth,
                                  kImageHeight, box, kDepthSpreadShare, depthHistogram);
    // A detector without windows searches every size; the filter alone keeps the widths.
    const cv::Size window = faceDetector().getWindowSize();
    if (spread.first == 0 || !(focalPixels > 0) || window.width <= 0) return true;
    const double smallest =
        faceGeometry::widthPixels(options.minFaceMetres, spread.second, focalPixels) /
        std::pow(static_cast<double>(ofxCvHaarFinder::kScaleHaar), kWindowSlackSteps);
    const double largest =
        faceGeometry::widthPixels(options.maxFaceMetres, spread.first, focalPixels);
    if (largest < window.width || smallest > std::min(box.width, box.height)) return false;
    // The detector's windows keep the shape of its own.
    const int width = static_cast<int>(std::floor(smallest));
    minSize = cv::Size(width, width * window.height / window.width);
    return true;
}

void ofApp::trackPeople() {
    const cv::Mat& mask = depthImage.getCvImage();
    const DepthView view{sensor.getRawDepthPixels(),
                         mask.data,
                         mask.step[0],
                         kImageWidth,
                         kImageHeight,
                         focalPixels};
    const auto facesOf = [this](PersonObservation& o, int minMm, int maxMm) {
        o.faces.clear();
        for (size_t k = 0; k < results.faces.size(); ++k) {
            const FaceResult& f = results.faces[k];
            if (f.blob == o.blob && f.distanceMm >= minMm && (maxMm == 0 || f.distanceMm <= maxMm))
                o.faces.push_back(static_cast<int>(k));
        }
    };
    // Blob i once per depth range between the cuts (metres), from its readings collected
    // last; a face goes with the range of its distance, one without a distance with the
    // nearest.
    const auto observeParts = [&](int i, const std::vector<double>& cuts,
                                  std::vector<PersonObservation>& parts) {
        const ofxCvBlob& blob = blobFinder.blobs[static_cast<size_t>(i)];
        ObservationScratch& s = observationScratch;
        s.cutsMm.clear();
        for (const double cut : cuts)
            s.cutsMm.push_back(static_cast<int>(std::lround(cut * 1000)));
        observeRanges(s.readings, blob.boundingRect, s.cutsMm, focalPixels, s.histogram, s.parts);
        for (size_t k = 0; k < s.parts.size(); ++k) {
            PersonObservation& part = s.parts[k];
            part.blob = i;
            facesOf(part, k == 0 ? 0 : s.cutsMm[k - 1] + 1, k < s.cutsMm.size() ? s.cutsMm[k] : 0);
            parts.push_back(std::move(part));
        }
    };
    observations.clear();
    for (int i = 0; i < blobFinder.nBlobs; ++i) {
        const ofxCvBlob& blob = blobFinder.blobs[static_cast<size_t>(i)];
        collectReadings(view, blob.pts, blob.boundingRect, observationScratch);
        // People touching in the image at different distances: one observation each.
        depthGroups(observationScratch.readings, kPersonDepthGapMm, kPersonMinReadings, depthCuts,
                    depthGroupHistogram);
        observeParts(i, depthCuts, observations);
    }
    // A blob whose depths run together but which covers where several people at different
    // depths are expected, split the same way.
    const ObservationSplitter split = [&](const PersonObservation& whole,
                                          const std::vector<double>& cuts,
                                          std::vector<PersonObservation>& parts) {
        if (whole.blob < 0 || whole.blob >= blobFinder.nBlobs) return false;
        const ofxCvBlob& blob = blobFinder.blobs[static_cast<size_t>(whole.blob)];
        collectReadings(view, blob.pts, blob.boundingRect, observationScratch);
        observeParts(whole.blob, cuts, parts);
        return true;
    };
    tracker.update(results.time, observations, focalPixels, split);
    results.tracking = true;
    results.people = tracker.people();
    results.events = tracker.events();
}

void ofApp::draw() {
    // The two live views along the top, the blob overlay over the depth view.
    depthImage.draw(0, 0, 400, 300);
    blobFinder.draw(0, 0, 400, 300);
    cameraGray.draw(400, 0, 400, 300);

    // The gallery row: each crop at its own size, 10 pixels apart, its faces boxed.
    int faceIndex = 0;
    int xOffset = 0;
    // The lists' lengths agree after every update; the bounds only keep a broken list from
    // reading past its end.
    const int crops =
        std::min(blobCount, static_cast<int>(std::min(blobCrops.size(), faceCounts.size())));
    for (int i = 0; i < crops; ++i) {
        ofxCvGrayscaleImage& crop = blobCrops[static_cast<size_t>(i)];
        crop.draw(static_cast<float>(xOffset + 10 * i), 300);
        ofNoFill();
        for (int f = 0; f < faceCounts[static_cast<size_t>(i)] &&
                        static_cast<size_t>(faceIndex) < faceRects.size();
             ++f) {
            const ofRectangle& face = faceRects[static_cast<size_t>(faceIndex)];
            ofRect(static_cast<float>(xOffset + 10 * i) + face.x, 300 + face.y, face.width,
                   face.height);
            ++faceIndex;
        }
        xOffset += static_cast<int>(crop.getWidth());
    }

    if (blobCount > 0) {
        ofSetHexColor(0xffffff);
        std::ostringstream status;
        status << "Number of Faces Detected: " << faceIndex << ", fps: " << ofGetFrameRate();
        ofDrawBitmapString(status.str(), 20, 700);
    }

    controls.draw(controlsView());
}

void ofApp::findBlobs(const uint16_t* depthMillimetres, const unsigned char* colorPixels) {
    cameraGray.setFromRgbPixels(colorPixels, kImageWidth, kImageHeight);

    // The band mask: 255 where farThreshold < gray <= nearThreshold, written over depthImage.
    // The gray levels come from the sensor's lookup table, which never rises with depth, so
    // the band is one range of millimetres and one pass over them makes the mask.
    DepthBand band;
    std::tie(band.nearMm, band.farMm) =
        sensor.getDepthTable().bandMillimetres(farThreshold, nearThreshold);
    const int noReadingGray = sensor.getDepthTable().gray(0);
    band.noReading = farThreshold < noReadingGray && noReadingGray <= nearThreshold;
    makeBandMask(depthMillimetres, band, depthImage.getCvImage());
    // Written behind the image's back: its texture and pixel copies are stale now.
    depthImage.flagImageChanged();

    blobFinder.findContours(depthImage, minBlobArea, maxBlobArea, maxBlobs, false, true);
}

void ofApp::cropBlobs() {
    blobCrops.clear();
    blobCrops.reserve(static_cast<size_t>(std::max(blobFinder.nBlobs, 0)));
    for (int i = 0; i < blobFinder.nBlobs; i++) {
        blobRect = blobFinder.blobs[i].boundingRect;
        cropWidth = static_cast<int>(blobRect.width);
        cropHeight = static_cast<int>(blobRect.height);
        cropX = static_cast<int>(blobRect.x);
        cropY = static_cast<int>(blobRect.y);

        // Allocated first: the assignment below takes only an image of the same size.
        blobCrop.allocate(cropWidth, cropHeight);
        blobCrop = setPixelsSubRegion(cameraGray, cropX, cropY, cropWidth, cropHeight);
        blobCrops.push_back(blobCrop);
    }
}

ofxCvGrayscaleImage ofApp::setPixelsSubRegion(const ofxCvGrayscaleImage& image, int x, int y, int w,
                                              int h) {
    // Straight from the source's rows: only the rectangle is copied.
    ofxCvGrayscaleImage result;
    const cv::Mat& source = image.getCvImage();
    result.setFromPixels(source.ptr<unsigned char>(y) + x, w, h, source.step[0]);
    return result;
}

AppView ofApp::controlsView() {
    return {sensor, nearThreshold, farThreshold, results, options, faceDetector().isReady()};
}

void ofApp::exit() {
    // The stream's queued lines are written while the sensor closes, and no longer than the
    // end's budget whatever their reader does.
    faceStream.beginClose(kStreamCloseMicros);
    mqttFeed.beginStop(); // its goodbye goes on while the rest ends
    controls.exit();
    webView.stop();
    sensor.setCameraTiltAngle(0);
    sensor.close();
    faceStream.finishClose();
    mqttFeed.finishStop();
    if (faceStream.failed()) exitStatus = 1;
}

void ofApp::windowResized(int, int) {}
void ofApp::keyPressed(int key) {
    controls.keyPressed(controlsView(), key);
}
void ofApp::keyReleased(int) {}
void ofApp::mouseMoved(int, int) {}
void ofApp::mouseDragged(int, int, int) {}
void ofApp::mousePressed(int, int, int) {}
void ofApp::mouseReleased(int, int, int) {}
void ofApp::dragEvent(ofDragInfo) {}
void ofApp::gotMessage(ofMessage) {}
