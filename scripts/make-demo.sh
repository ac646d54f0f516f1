#!/bin/sh
# Composes the bundled demo recording into .cache/demo/ from the packaged astronaut photo
# (scripts/fetch-photos.sh) and checks that the face cascade in data/ finds every face in it.
# The generator is the CMake build's make_demo_scene in build/default, built here first (the
# folder is configured with the default preset unless a preset has configured it already).
# Does nothing more when the recording is there and was made by the current generator.
set -eu
cd "$(dirname "$0")/.."
root="$PWD"
out="$root/.cache/demo"
photo="$root/.cache/photos/astronaut.png"
cascade="$root/data/haarcascade_frontalface_alt3.xml"
tool="$root/build/default/tools/demo-scene/make_demo_scene"

[ -s "$photo" ] || sh scripts/fetch-photos.sh
[ -f build/default/CMakeCache.txt ] || cmake --preset default >/dev/null
cmake --build build/default -j"$(nproc)" --target make_demo_scene
stamp="$(cat "$tool" "$photo" | sha256sum | cut -d' ' -f1)"
if [ -s "$out/INDEX.txt" ] && [ "$(cat "$out/.stamp" 2>/dev/null)" = "$stamp" ]; then
    exit 0
fi

check=""
if [ -s "$cascade" ]; then check="--cascade $cascade"; fi
# shellcheck disable=SC2086
"$tool" --photo "$photo" --out "$out" --frames 60 $check
echo "$stamp" > "$out/.stamp"
