#!/bin/sh
# Installs every Debian package the build, the tests and the program need.
# Does nothing when they are all present.
set -eu

PACKAGES="build-essential cmake pkg-config git
libfreenect-dev libusb-1.0-0-dev libopencv-dev opencv-data liblo-dev
libglfw3-dev libglew-dev libgl-dev libgl1-mesa-dri libglx-mesa0 libx11-dev libxrandr-dev
libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev
clang libclang-rt-14-dev
xvfb xauth x11-utils xdotool imagemagick"

missing=""
for p in $PACKAGES; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
    fi
done
[ -z "$missing" ] && exit 0

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "installing:$missing"
$SUDO apt-get update -q
# shellcheck disable=SC2086
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends $missing
