#!/bin/sh
# Builds everything and runs every test (also the ThreadSanitizer build of the sensor tests).
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
./scripts/setup-data.sh
JOBS="$(nproc)"
cmake --preset default
cmake --build --preset default -j"$JOBS"
ctest --test-dir build/default --output-on-failure -j"$JOBS"
cmake --preset tsan
cmake --build --preset tsan -j"$JOBS" --target ofxKinect_tests
ctest --test-dir build/tsan -L '^ofxKinect$' --output-on-failure -j"$JOBS"
