#!/bin/sh
# Builds everything and runs every test; then, under ThreadSanitizer, the tests that run
# threads and need no window: the sensor connection's, the kit's, the recorder's, and the
# writer thread of the application's recording key (its other tests run OpenCV, whose TBB
# threads ThreadSanitizer cannot see into), and the browser view's and the broker feed's
# threads.
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh --test
JOBS="$(nproc)"
cmake --preset default
./scripts/setup-data.sh --test
cmake --build --preset default -j"$JOBS"
ctest --test-dir build/default --output-on-failure -j"$JOBS"
cmake --preset tsan
cmake --build --preset tsan -j"$JOBS" --target ofxKinect_tests kit_tests recorder_tests app_controls_tests \
    app_output_tests app_serve_mqtt_tests
ctest --test-dir build/tsan -L '^(ofxKinect|kit|recorder)$' -LE window --output-on-failure -j"$JOBS"
ctest --test-dir build/tsan -R '^(StreamRecorder|Channel|Descriptor|WebViewTest|WebViewStart|MqttFeed)[.]' \
    --output-on-failure -j"$JOBS"
