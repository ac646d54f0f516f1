#!/bin/sh
# The Debian package made by cpack from the build folder: its files (the layout of the
# installed program), its declared dependencies, and the program from the unpacked package.
# Usage: package_test.sh BUILD_DIR VERSION
set -u
build="$1" version="$2"
failed=0
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

fail() {
    echo "FAIL $*"
    failed=1
}

if ! (cd "$build" && cpack -G DEB -B "$tmp" >"$tmp/cpack.log" 2>&1); then
    cat "$tmp/cpack.log"
    exit 1
fi
deb="$tmp/kinectfaces_${version}_$(dpkg --print-architecture).deb"
[ -f "$deb" ] || { fail "no $deb: $(ls "$tmp")"; exit 1; }

# Every file, link and its target, as "path" or "path -> target".
dpkg-deb -c "$deb" | awk '{ $1 = $2 = $3 = $4 = $5 = ""; sub(/^ +/, ""); print }' >"$tmp/files"
for entry in \
    "./usr/bin/kinectFaces -> ../lib/kinectfaces/apps/kinectFaces/bin/kinectFaces" \
    "./usr/bin/kinect_recorder" \
    "./usr/lib/kinectfaces/apps/kinectFaces/bin/kinectFaces" \
    "./usr/lib/kinectfaces/data/haarcascade_frontalface_alt3.xml -> /usr/share/opencv4/haarcascades/haarcascade_frontalface_alt.xml" \
    "./usr/lib/kinectfaces/replay/lib/libfreenect.so.0.5 -> libfreenect.so.0.5.3" \
    "./usr/lib/kinectfaces/replay/lib/libfreenect.so.0.5.3" \
    "./usr/share/man/man1/kinectFaces.1.gz" \
    "./usr/share/man/man1/kinect_recorder.1.gz" \
    "./usr/share/doc/kinectfaces/real-sensor.md" \
    "./usr/share/doc/kinectfaces/face-stream.md" \
    "./usr/share/doc/kinectfaces/recording-format.md"; do
    grep -qxF "$entry" "$tmp/files" || fail "missing $entry"
done
# Nothing of the build or the tests comes along.
unexpected="$(grep -v -e '/$' -e '^\./usr/bin/' -e '^\./usr/lib/kinectfaces/' \
    -e '^\./usr/share/man/man1/' -e '^\./usr/share/doc/kinectfaces/' "$tmp/files")"
[ -z "$unexpected" ] || fail "unexpected files: $unexpected"

# apt install pulls in the runtime libraries and the cascade's package.
depends="$(dpkg-deb -f "$deb" Depends)"
for package in libfreenect0.5 opencv-data libopencv-objdetect libglfw3 libglew libwebsockets17 libmosquitto1 libturbojpeg0; do
    echo "$depends" | tr ',' '\n' | grep -q "^ *$package" || fail "Depends lacks $package: $depends"
done
[ "$(dpkg-deb -f "$deb" Package)" = kinectfaces ] || fail "package name"

# The unpacked program runs (it needs no display to say its version).
dpkg-deb -x "$deb" "$tmp/root"
out="$(cd / && env -u DISPLAY "$tmp/root/usr/bin/kinectFaces" --version)"
[ "$out" = "kinectFaces $version" ] || fail "unpacked --version: $out"
[ "$failed" -eq 0 ] && echo "ok   $(wc -l <"$tmp/files") entries, Depends: $depends"
exit "$failed"
