#!/bin/sh
# Puts the files the program and the tests read into data/ (nothing here is committed).
set -eu
cd "$(dirname "$0")/.."
mkdir -p data
sh scripts/fetch-photos.sh && cp /usr/share/opencv4/haarcascades/haarcascade_frontalface_alt.xml data/haarcascade_frontalface_alt3.xml
sh scripts/make-demo.sh
