#!/bin/sh
# The real program's command line, without a display: --help and --version print on standard
# output and end with status 0; a bad argument gives one error line and where to read more on
# standard error and status 2. None of them may reach the sensor or the window.
set -u
program="$1"
unset DISPLAY
failed=0
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

check() { # label, expected status, expected first line of stdout, of stderr, then the arguments
    check_lines '' "$@"
}
# As check, for an error line that ends in another library's words: only its start is given.
check_start() {
    check_lines '*' "$@"
}
check_lines() { # what may follow the stderr line given ('' or '*'), then as check
    rest="$1" label="$2" want="$3" out1="$4" err1="$5"
    shift 5
    "$program" "$@" >"$tmp/out" 2>"$tmp/err"
    status=$?
    got_out="$(head -n 1 "$tmp/out")" got_err="$(head -n 1 "$tmp/err")"
    err_ok=0
    case "$got_err" in "$err1"$rest) err_ok=1 ;; esac
    if [ "$status" -ne "$want" ] || [ "$got_out" != "$out1" ] || [ "$err_ok" -eq 0 ] ||
        grep -q 'ofxKinect\|GLFW' "$tmp/out" "$tmp/err"; then
        echo "FAIL $label: status $status, stdout '$got_out', stderr '$got_err'"
        failed=1
    else
        echo "ok   $label"
    fi
}

usage='Usage: kinectFaces [OPTION]...'
check "help" 0 "$usage" "" --help
check "version" 0 "$(sed -n 's/^project(kinectFaces VERSION \([^ ]*\) .*/kinectFaces \1/p' "$2")" "" --version
check "unknown option" 2 "" "kinectFaces: unknown option '--no-such'" --no-such
check "operand" 2 "" "kinectFaces: unexpected argument 'x'" x
# Values only the program can judge, refused the same way before anything starts.
check "missing cascade" 2 "" "kinectFaces: option '--cascade': 'no-such.xml' is not a readable file" \
    --cascade no-such.xml
check "cascade is a folder" 2 "" "kinectFaces: option '--cascade': '$tmp' is not a readable file" \
    --cascade "$tmp"
printf '<?xml version="1.0"?>\n<opencv_storage><a>1</a></opencv_storage>\n' > "$tmp/bad.xml"
check "cascade that is no cascade" 2 "" \
    "kinectFaces: option '--cascade': '$tmp/bad.xml': it is no cascade (its first node is not a map)" \
    --cascade "$tmp/bad.xml"
# BlazeFace's model, checked before anything starts: missing, not a model, cut short (a file
# other than the one set-up checked the sums of), the cascade given as one.
check "missing detector model" 2 "" \
    "kinectFaces: option '--detector-model': 'no-such.onnx': there is no such file" \
    --detector blazeface --detector-model no-such.onnx
check_start "detector model that is no model" 2 "" \
    "kinectFaces: option '--detector-model': '$tmp/bad.xml': it is not a model OpenCV reads" \
    --detector blazeface --detector-model "$tmp/bad.xml"
model="$(dirname "$program")/../../../data/blazeface/face_detection_front_128x128_barracuda.onnx"
if [ -s "$model" ]; then
    head -c 200000 "$model" >"$tmp/cut.onnx"
    check_start "detector model cut short" 2 "" \
        "kinectFaces: option '--detector-model': '$tmp/cut.onnx': it is not a model OpenCV reads" \
        --detector blazeface --detector-model "$tmp/cut.onnx"
else
    echo "skip detector model cut short: no BlazeFace model in the data folder (scripts/setup-data.sh --test)"
fi
# The data folder's cascade with 50 000 nested empty elements after <stages>, which would
# exhaust OpenCV's parser's stack: refused before OpenCV reads it.
data="$(dirname "$program")/../../../data/haarcascade_frontalface_alt3.xml"
awk 'BEGIN { for (i = 0; i < 50000; i++) { o = o "<a>"; c = c "</a>" } }
     !done && sub(/<stages>/, "<stages>" o c) { done = 1 } { print }' "$data" > "$tmp/deep.xml"
line="$(grep -n -m 1 '<stages>' "$data" | cut -d: -f1)"
check "cascade nested too deep" 2 "" \
    "kinectFaces: option '--cascade': '$tmp/deep.xml': its elements nest deeper than 256 levels (line $line), where OpenCV's parser, one call a level, may run out of stack" \
    --cascade "$tmp/deep.xml"
check "far beyond the depth image" 2 "" \
    "kinectFaces: option '--far': 3987 mm is out of range (the depth image tells 501 to 3986 mm apart)" \
    --far 3987
check "near beyond the default far end" 2 "" \
    "kinectFaces: option '--near': the band's near end (3000 mm) must be nearer than its far end (2888 mm)" \
    --near 3000
check_start "osc host that does not resolve" 2 "" \
    "kinectFaces: option '--osc': cannot resolve 'no-such-host.invalid': " \
    --osc no-such-host.invalid:9000
# A recording whose frame file is a FIFO or a device (here the demo's first frames): refused
# as not a regular file, before anything waits on it.
demo="$3"
mkdir "$tmp/rec"
cp "$demo/device.txt" "$tmp/rec/"
printf 'd-1.000000-0.pgm\nr-1.004000-0.ppm\n' > "$tmp/rec/INDEX.txt"
mkfifo "$tmp/rec/d-1.000000-0.pgm"
ln -s /dev/zero "$tmp/rec/r-1.004000-0.ppm"
check "replay frame a FIFO" 2 "" \
    "kinectFaces: option '--replay': $tmp/rec/d-1.000000-0.pgm is not a regular file" \
    --replay "$tmp/rec"
rm "$tmp/rec/d-1.000000-0.pgm"
cp "$demo/$(sed -n 1p "$demo/INDEX.txt")" "$tmp/rec/d-1.000000-0.pgm"
check "replay frame a device" 2 "" \
    "kinectFaces: option '--replay': $tmp/rec/r-1.004000-0.ppm is not a regular file" \
    --replay "$tmp/rec"
if [ "$(sed -n 2,\$p "$tmp/err")" != "Try 'kinectFaces --help' for more information." ]; then
    echo "FAIL the error line is not followed by where to read more, alone"
    failed=1
fi
exit "$failed"
