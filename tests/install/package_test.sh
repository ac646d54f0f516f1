#!/bin/sh
# The Debian package made by cpack from the build folder: its files (the layout of the
# installed program), its declared dependencies and maintainer, its changelog and menu entry,
# and the programs from the unpacked package.
# Usage: package_test.sh BUILD_DIR VERSION MAINTAINER
set -u
build="$1" version="$2" maintainer="$3"
. "$(dirname "$0")/../support/shell_test.sh"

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
    "./usr/bin/kinect-replay" \
    "./usr/bin/usb-kinect-run" \
    "./usr/lib/kinectfaces/apps/kinectFaces/bin/kinectFaces" \
    "./usr/lib/kinectfaces/data/haarcascade_frontalface_alt3.xml -> ../../../share/opencv4/haarcascades/haarcascade_frontalface_alt.xml" \
    "./usr/lib/kinectfaces/replay/lib/libfreenect.so.0.5 -> libfreenect.so.0.5.3" \
    "./usr/lib/kinectfaces/replay/lib/libfreenect.so.0.5.3" \
    "./usr/lib/kinectfaces/usb-kinect/lib/libusb-1.0.so.0 -> libusb-1.0.so.0.3.0" \
    "./usr/lib/kinectfaces/usb-kinect/lib/libusb-1.0.so.0.3.0" \
    "./usr/share/man/man1/kinectFaces.1.gz" \
    "./usr/share/man/man1/kinect_recorder.1.gz" \
    "./usr/share/man/man1/kinect-replay.1.gz" \
    "./usr/share/man/man1/usb-kinect-run.1.gz" \
    "./usr/share/applications/kinectFaces.desktop" \
    "./usr/share/icons/hicolor/scalable/apps/kinectfaces.svg" \
    "./usr/share/doc/kinectfaces/copyright" \
    "./usr/share/doc/kinectfaces/changelog.gz" \
    "./usr/share/doc/kinectfaces/real-sensor.md" \
    "./usr/share/doc/kinectfaces/face-stream.md" \
    "./usr/share/doc/kinectfaces/recording-format.md" \
    "./usr/share/doc/kinectfaces/usb-kinect.md"; do
    grep -qxF "$entry" "$tmp/files" || fail "missing $entry"
done
# Nothing of the build or the tests comes along.
unexpected="$(grep -v -e '/$' -e '^\./usr/bin/' -e '^\./usr/lib/kinectfaces/' \
    -e '^\./usr/share/man/man1/' -e '^\./usr/share/doc/kinectfaces/' \
    -e '^\./usr/share/applications/kinectFaces\.desktop$' \
    -e '^\./usr/share/icons/hicolor/[0-9]*x[0-9]*/apps/kinectfaces\.png$' \
    -e '^\./usr/share/icons/hicolor/scalable/apps/kinectfaces\.svg$' "$tmp/files")"
[ -z "$unexpected" ] || fail "unexpected files: $unexpected"

# apt install pulls in the runtime libraries and the cascade's package.
depends="$(dpkg-deb -f "$deb" Depends)"
for package in libfreenect0.5 opencv-data libopencv-objdetect libglfw3 libglew libwebsockets17 libmosquitto1 libturbojpeg0; do
    echo "$depends" | tr ',' '\n' | grep -q "^ *$package" || fail "Depends lacks $package: $depends"
done
[ "$(dpkg-deb -f "$deb" Package)" = kinectfaces ] || fail "package name"
[ "$(dpkg-deb -f "$deb" Maintainer)" = "$maintainer" ] ||
    fail "Maintainer: $(dpkg-deb -f "$deb" Maintainer), not $maintainer"

dpkg-deb -x "$deb" "$tmp/root"
r="$tmp/root"
# The changelog: this version first, signed by the maintainer.
changelog="$(zcat "$r/usr/share/doc/kinectfaces/changelog.gz")"
echo "$changelog" | head -n 1 | grep -qF "kinectfaces ($version) " ||
    fail "changelog's first entry: $(echo "$changelog" | head -n 1)"
echo "$changelog" | grep -m 1 '^ -- ' | grep -qF " -- $maintainer  " ||
    fail "changelog's signature: $(echo "$changelog" | grep -m 1 '^ -- ')"
# The menu entry starts a program of the package, under its icon, and knows its window.
desktop="$r/usr/share/applications/kinectFaces.desktop"
[ -x "$r/usr/bin/$(sed -n 's/^Exec=//p' "$desktop" | cut -d' ' -f1)" ] || fail "Exec of $desktop"
icon="$(sed -n 's/^Icon=//p' "$desktop")"
for size in 16 32 48 256; do
    png="$r/usr/share/icons/hicolor/${size}x$size/apps/$icon.png"
    file "$png" | grep -qF "PNG image data, $size x $size," || fail "icon $png: $(file "$png")"
done
grep -qx "StartupWMClass=kinectFaces" "$desktop" || fail "StartupWMClass of $desktop"

# The unpacked programs run (they need no display to say their versions).
for program in kinectFaces kinect_recorder kinect-replay usb-kinect-run; do
    out="$(cd / && env -u DISPLAY "$r/usr/bin/$program" --version)"
    [ "$out" = "$program $version" ] || fail "unpacked $program --version: $out"
done
[ "$failed" -eq 0 ] && echo "ok   $(wc -l <"$tmp/files") entries, Depends: $depends"
exit "$failed"
