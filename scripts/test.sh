#!/bin/sh
# Builds everything and runs every test; then, under ThreadSanitizer, the tests that run
# threads and need no window: the sensor connection's, the kit's and the recorder's.
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
./scripts/setup-data.sh
JOBS="$(nproc)"
cmake --preset default
cmake --build --preset default -j"$JOBS"
ctest --test-dir build/default --output-on-failure -j"$JOBS"
cmake --preset tsan
cmake --build --preset tsan -j"$JOBS" --target ofxKinect_tests kit_tests recorder_tests
ctest --test-dir build/tsan -L '^(ofxKinect|kit|recorder)$' -LE window --output-on-failure -j"$JOBS"
