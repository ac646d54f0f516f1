#!/bin/sh
# What Debian's own checkers say of what we install: lintian of the package cpack makes from
# the build (every tag shown, an error or a warning fails), mandoc's lint of the manual pages
# (any message fails, style too), desktop-file-validate of the menu entry. Without the
# checker the test is skipped with a line that says which package brings it.
# Usage: lint_test.sh package BUILD_DIR VERSION | man PAGE... | desktop FILE
set -u
kind="$1"
shift

# need TOOL PACKAGE: skips (ctest's SKIP_RETURN_CODE) when TOOL is missing.
need() {
    if ! command -v "$1" >/dev/null 2>&1; then
        echo "SKIP $1 is not installed (Debian package $2; scripts/install-deps.sh --test)"
        exit 77
    fi
}

case "$kind" in
package)
    need lintian lintian
    build="$1" version="$2"
    tmp="$(mktemp -d)"
    trap 'rm -rf "$tmp"' EXIT
    if ! (cd "$build" && cpack -G DEB -B "$tmp" >"$tmp/cpack.log" 2>&1); then
        cat "$tmp/cpack.log"
        exit 1
    fi
    deb="$tmp/kinectfaces_${version}_$(dpkg --print-architecture).deb"
    # lintian warns on stderr that it runs as root; its tags come on stdout.
    lintian -E --pedantic -I "$deb" >"$tmp/tags" 2>"$tmp/err"
    errors="$(grep -v 'running with root privileges' "$tmp/err")"
    if [ -n "$errors" ]; then
        echo "FAIL lintian: $errors"
        exit 1
    fi
    cat "$tmp/tags"
    if grep -q '^[EW]: ' "$tmp/tags"; then
        echo "FAIL lintian reports errors or warnings"
        exit 1
    fi
    echo "ok   lintian: no errors or warnings ($(grep -c . "$tmp/tags") other tags)"
    ;;
man)
    need mandoc mandoc
    out="$(mandoc -T lint "$@" 2>&1)"
    if [ -n "$out" ]; then
        echo "$out"
        echo "FAIL mandoc -T lint"
        exit 1
    fi
    echo "ok   mandoc -T lint: $# pages clean"
    ;;
desktop)
    need desktop-file-validate desktop-file-utils
    out="$(desktop-file-validate "$1" 2>&1)"
    status=$?
    if [ "$status" -ne 0 ] || [ -n "$out" ]; then
        echo "$out"
        echo "FAIL desktop-file-validate $1"
        exit 1
    fi
    echo "ok   desktop-file-validate $1"
    ;;
*)
    echo "usage: lint_test.sh package BUILD_DIR VERSION | man PAGE... | desktop FILE" >&2
    exit 2
    ;;
esac
