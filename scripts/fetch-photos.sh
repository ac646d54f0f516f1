#!/bin/sh
# Brings the real photos into .cache/photos/ from Debian's packages, which are only downloaded
# and unpacked in a temporary directory, never installed, so no root is needed:
#   fetch-photos.sh          what the demo recording needs: astronaut.png (python3-skimage),
#                            with the package's camera.png (a face turned away from the
#                            camera) and coffee.png, chelsea.png, rocket.jpg (no human face)
#   fetch-photos.sh --test   also messi5.jpg from opencv-doc (96 MB), for the face tests
#                            and benchmarks
# All are public domain or CC0. Does nothing when the photos asked for are present; names
# each package it downloads, with its size.
set -eu
cd "$(dirname "$0")/.."
dest="$PWD/.cache/photos"
skdata=usr/lib/python3/dist-packages/skimage/data
skfiles="astronaut.png camera.png coffee.png chelsea.png rocket.jpg"
forTests=""
case "${1:-}" in
--test) forTests=1 ;;
"") ;;
*)
    echo "usage: fetch-photos.sh [--test]" >&2
    exit 2
    ;;
esac
have() {
    for f in "$@"; do [ -s "$dest/$f" ] || return 1; done
}
# shellcheck disable=SC2086
if have $skfiles && { [ -z "$forTests" ] || have messi5.jpg; }; then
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

# fetch PACKAGE DIR-INSIDE-PACKAGE FILE...
fetch() {
    pkg="$1" dir="$2"
    shift 2
    have "$@" && return 0
    download "$pkg"
    deb="$(ls "$tmp"/"$pkg"_*.deb)"
    echo "fetch-photos: downloaded ${deb##*/}, $(wc -c <"$deb" | awk '{ printf "%.1f MB", $1 / 1e6 }')"
    mkdir -p "$tmp/$pkg"
    dpkg -x "$deb" "$tmp/$pkg"
    for f in "$@"; do
        if [ ! -s "$tmp/$pkg/$dir/$f" ]; then
            echo "fetch-photos: $pkg does not ship $dir/$f" >&2
            exit 1
        fi
        cp "$tmp/$pkg/$dir/$f" "$dest/$f.part"
        mv "$dest/$f.part" "$dest/$f"
    done
    rm -rf "${tmp:?}/$pkg" "$deb"
}

# shellcheck disable=SC2086
fetch python3-skimage "$skdata" $skfiles
if [ -n "$forTests" ]; then
    fetch opencv-doc usr/share/doc/opencv-doc/examples/data messi5.jpg
fi
echo "fetch-photos: photos in $dest"
