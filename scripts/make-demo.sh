#!/bin/sh
# Composes the bundled demo recording into .cache/demo/ from the packaged astronaut photo
# (scripts/fetch-photos.sh) and checks that the face cascade in data/ finds every face in it.
# Does nothing when the recording is there and was made by the current generator.
set -eu
cd "$(dirname "$0")/.."
root="$PWD"
out="$root/.cache/demo"
tooldir="$root/.cache/demo-tool"
photo="$root/.cache/photos/astronaut.png"
cascade="$root/data/haarcascade_frontalface_alt3.xml"
sources="tools/demo-scene/make_demo_scene.cpp tools/recording/src/recording.cpp tools/recording/include/recording.h"

[ -s "$photo" ] || sh scripts/fetch-photos.sh
# shellcheck disable=SC2086
stamp="$(cat $sources "$photo" | sha256sum | cut -d' ' -f1)"
if [ -s "$out/INDEX.txt" ] && [ "$(cat "$out/.stamp" 2>/dev/null)" = "$stamp" ]; then
    exit 0
fi

mkdir -p "$tooldir"
# Built here rather than by the CMake build, which runs after set-up.
# shellcheck disable=SC2046
c++ -std=c++17 -O2 -o "$tooldir/make_demo_scene" -Itools/recording/include \
    tools/demo-scene/make_demo_scene.cpp tools/recording/src/recording.cpp \
    $(pkg-config --cflags --libs opencv4)
check=""
if [ -s "$cascade" ]; then check="--cascade $cascade"; fi
# shellcheck disable=SC2086
"$tooldir/make_demo_scene" --photo "$photo" --out "$out" --frames 60 $check
echo "$stamp" > "$out/.stamp"
