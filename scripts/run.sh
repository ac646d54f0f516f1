#!/bin/sh
# Installs what is needed, sets up the data, builds, and runs the program on the bundled demo
# recording: our replay driver stands in for libfreenect (LD_LIBRARY_PATH) and plays the
# recording named by FAKENECT_PATH. The program itself is unchanged and takes no arguments.
set -eu
cd "$(dirname "$0")/.."
root="$PWD"
./scripts/install-deps.sh
./scripts/setup-data.sh
cmake --preset default
cmake --build --preset default -j"$(nproc)" --target kinectFaces freenect_replay
if [ -z "${DISPLAY:-}" ]; then
    echo "run.sh: no DISPLAY: kinectFaces needs a window. Run this from a desktop session," >&2
    echo "run.sh: or under a virtual display: tests/xvfb-run.sh scripts/run.sh" >&2
    exit 1
fi
LD_LIBRARY_PATH="$root/build/default/replay/lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" \
FAKENECT_PATH="$root/.cache/demo" \
    exec "$root/build/default/apps/kinectFaces/bin/kinectFaces"
