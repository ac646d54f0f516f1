#!/bin/sh
# Brings the two real face photos the face tests and benchmarks use into
# .cache/photos/: astronaut.png (python3-skimage) and messi5.jpg (opencv-doc).
# The packages are only downloaded and unpacked in a temporary directory, never
# installed, so no root is needed. Does nothing when both photos are present.
set -eu
cd "$(dirname "$0")/.."
dest="$PWD/.cache/photos"
if [ -s "$dest/astronaut.png" ] && [ -s "$dest/messi5.jpg" ]; then
    exit 0
fi
mkdir -p "$dest"

tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT INT TERM
# As root apt would hand the download to its sandbox user, who cannot write
# into our private directory; download as ourselves instead.
aptopts=""
if [ "$(id -u)" -eq 0 ]; then aptopts="-o APT::Sandbox::User=root"; fi
updated=""

# download PACKAGE: into $tmp; on a machine whose package lists were never
# fetched, root refreshes them once and tries again.
download() {
    # shellcheck disable=SC2086
    if (cd "$tmp" && apt-get download -q $aptopts "$1" >/dev/null); then
        return 0
    fi
    if [ "$(id -u)" -eq 0 ] && [ -z "$updated" ]; then
        updated=1
        apt-get update -q >/dev/null
        # shellcheck disable=SC2086
        (cd "$tmp" && apt-get download -q $aptopts "$1" >/dev/null) && return 0
    fi
    echo "fetch-photos: could not download $1 (try 'apt-get update' as root)" >&2
    exit 1
}

# fetch PACKAGE PATH-INSIDE-PACKAGE NAME
fetch() {
    [ -s "$dest/$3" ] && return 0
    download "$1"
    deb="$(ls "$tmp"/"$1"_*.deb)"
    mkdir -p "$tmp/$1"
    dpkg -x "$deb" "$tmp/$1"
    if [ ! -s "$tmp/$1/$2" ]; then
        echo "fetch-photos: $1 does not ship $2" >&2
        exit 1
    fi
    cp "$tmp/$1/$2" "$dest/$3.part"
    mv "$dest/$3.part" "$dest/$3"
    rm -rf "$tmp/$1" "$deb"
}

fetch python3-skimage usr/lib/python3/dist-packages/skimage/data/astronaut.png astronaut.png
fetch opencv-doc usr/share/doc/opencv-doc/examples/data/messi5.jpg messi5.jpg
echo "fetch-photos: photos in $dest"
