#!/bin/sh
# cmake --install into a temporary prefix: the layout, then the program started through its
# command link from another directory, after the whole prefix was moved: it finds its cascade
# (no load error) and, with --replay, the replay library beside it; the installed wrappers
# find the replay library and the emulator beside them.
# Usage: prefix_test.sh BUILD_DIR DEMO_DIR VERSION (under tests/xvfb-run.sh)
set -u
build="$1" demo="$2" version="$3"
tests="$(cd "$(dirname "$0")/.." && pwd)"
. "$(dirname "$0")/../support/shell_test.sh"

if ! cmake --install "$build" --prefix "$tmp/prefix" >"$tmp/install.log" 2>&1; then
    cat "$tmp/install.log"
    exit 1
fi

# The layout: a relative command link, the private folder with the data rule's three levels.
p="$tmp/prefix"
[ "$(readlink "$p/bin/kinectFaces")" = "../lib/kinectfaces/apps/kinectFaces/bin/kinectFaces" ] ||
    fail "bin/kinectFaces: $(readlink "$p/bin/kinectFaces")"
[ -x "$p/lib/kinectfaces/apps/kinectFaces/bin/kinectFaces" ] || fail "no program"
[ -f "$p/lib/kinectfaces/data/haarcascade_frontalface_alt3.xml" ] || fail "no cascade"
# This prefix does not hold opencv-data's cascade, so its link is absolute (the package's
# under /usr is relative: package_test.sh).
case "$(readlink "$p/lib/kinectfaces/data/haarcascade_frontalface_alt3.xml")" in
/*) ;;
*) fail "cascade link: $(readlink "$p/lib/kinectfaces/data/haarcascade_frontalface_alt3.xml")" ;;
esac
[ -f "$p/lib/kinectfaces/replay/lib/libfreenect.so.0.5" ] || fail "no replay library"
[ -f "$p/lib/kinectfaces/usb-kinect/lib/libusb-1.0.so.0" ] || fail "no USB emulator"
for program in kinect_recorder kinect-replay usb-kinect-run; do
    [ -x "$p/bin/$program" ] || fail "no $program"
done
[ -f "$p/share/applications/kinectFaces.desktop" ] || fail "no menu entry"
[ -f "$p/share/icons/hicolor/scalable/apps/kinectfaces.svg" ] || fail "no icon"
[ -f "$p/share/doc/kinectfaces/copyright" ] || fail "no copyright file"
gzip -t "$p/share/doc/kinectfaces/changelog.gz" 2>/dev/null || fail "no changelog.gz"
for page in kinect-replay usb-kinect-run; do
    zcat "$p/share/man/man1/$page.1.gz" 2>/dev/null | grep -q '^\.SH ENVIRONMENT' ||
        fail "man page $page"
done
for page in kinectFaces kinect_recorder; do
    gzip -t "$p/share/man/man1/$page.1.gz" 2>/dev/null &&
        zcat "$p/share/man/man1/$page.1.gz" | grep -q '^\.SH OPTIONS' || fail "man page $page"
done

# The manual page names every option the program's --help lists (roff writes - as \-).
for option in $("$p/bin/kinectFaces" --help | grep -o -e '--[a-z-]*' | sort -u); do
    zcat "$p/share/man/man1/kinectFaces.1.gz" | grep -qF -- "$(echo "$option" | sed 's/-/\\-/g')" ||
        fail "the manual page lacks $option"
done

mv "$p" "$tmp/moved"
p="$tmp/moved"
mkdir "$tmp/elsewhere"
cd "$tmp/elsewhere" || exit 1

# run LABEL WAIT_FOR ARGS...: starts the program, waits for a line, ends it with SIGINT.
run() {
    label="$1" line="$2"
    shift 2
    "$p/bin/kinectFaces" "$@" >"$tmp/out" 2>"$tmp/err" &
    pid=$!
    if ! while_running "$pid" grep -qF "$line" "$tmp/out"; then
        fail "$label: no line '$line' ($(cat "$tmp/out" "$tmp/err"))"
        return 1
    fi
    interrupt "$pid"
    status=$?
    [ "$status" -eq 0 ] || fail "$label: status $status"
    if grep -q "couldn't load Haar cascade" "$tmp/err"; then
        fail "$label: $(cat "$tmp/err")"
    fi
    [ "$(tail -n 1 "$tmp/out")" = "[verbose] ofxKinect: context cleared" ] ||
        fail "$label: ended with: $(tail -n 1 "$tmp/out")"
    return 0
}

run "no sensor" "[warning] ofxKinect: no available devices found" &&
    echo "ok   no sensor: started from another directory, cascade found"

# The first crop's notice: frames of the demo came through.
if run "replay" "[notice ] ofxCvGrayscaleImage: setFromPixels(): allocating" --replay "$demo"; then
    if grep -qxF "[verbose] ofxKinect: device 0 DEMO0000000000A1 connection opened" "$tmp/out"; then
        echo "ok   --replay: the installed replay library plays the demo"
    else
        fail "replay: not the demo's device: $(head -n 8 "$tmp/out")"
    fi
fi
"$p/bin/kinect_recorder" --help >/dev/null || fail "kinect_recorder --help"
# The installed wrappers, with the installed programs through them.
sh "$tests/wrappers/wrappers_test.sh" "$p/bin" "$p/bin/kinect_recorder" \
    "$p/bin/kinectFaces" "$demo" "$version" || failed=1

# Without the replay library beside it, --replay says so in one line and starts nothing.
rm "$p/lib/kinectfaces/replay/lib/libfreenect.so.0.5"
"$p/bin/kinectFaces" --replay "$demo" >"$tmp/out" 2>"$tmp/err"
status=$?
expected="kinectFaces: --replay: no replay library $p/lib/kinectfaces/replay/lib/libfreenect.so.0.5 (build the freenect_replay target, or install the program)"
if [ "$status" -ne 1 ] || [ "$(cat "$tmp/err")" != "$expected" ] || [ -s "$tmp/out" ]; then
    fail "--replay without its library: status $status, $(cat "$tmp/err" "$tmp/out")"
else
    echo "ok   --replay without its library is refused"
fi
exit "$failed"
