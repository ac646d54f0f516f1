#!/bin/sh
# Puts the files the program and the tests read into data/ (nothing here is committed).
set -eu
cd "$(dirname "$0")/.."
mkdir -p data
