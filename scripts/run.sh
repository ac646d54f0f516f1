#!/bin/sh
# Installs what building and running need, sets up the data, builds, and runs the program on
# the bundled demo recording through its --replay option (our replay driver in libfreenect's
# place). The build is build/default without tests and benchmarks (preset app);
# scripts/test.sh adds them in the same folder.
set -eu
cd "$(dirname "$0")/.."
root="$PWD"
if [ -z "${DISPLAY:-}" ]; then
    echo "run.sh: no DISPLAY: kinectFaces needs a window. Run this from a desktop session," >&2
    echo "run.sh: or under a virtual display: tests/xvfb-run.sh scripts/run.sh (needs Xvfb:" >&2
    echo "run.sh: scripts/install-deps.sh --test installs it)" >&2
    exit 1
fi
./scripts/install-deps.sh
cmake --preset app
./scripts/setup-data.sh
cmake --build --preset app -j"$(nproc)" --target kinectFaces freenect_replay
exec "$root/build/default/apps/kinectFaces/bin/kinectFaces" --replay "$root/.cache/demo"
