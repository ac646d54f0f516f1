#!/bin/sh
# kinect-replay and usb-kinect-run: other programs through each, started from another
# directory with relative paths (Debian's freenect-camtest, the recorder, kinectFaces, which
# changes its directory before it opens the sensor); their refusals and their own options.
# Usage: wrappers_test.sh WRAPPER_DIR KINECT_RECORDER KINECTFACES DEMO_DIR VERSION
set -u
bin="$1" recorder="$2" program="$3" demo="$4" version="$5"
. "$(dirname "$0")/../support/shell_test.sh"

cd "$tmp" || exit 1
ln -s "$demo" demo
serial="$(sed -n 's/^serial=//p' demo/device.txt)"
printf 'sensor model=1414 recording=%s\n' "$demo" >one-kinect.txt

camtest_has_frames() {
    grep -q '^Received depth frame' camtest.out && grep -q '^Received video frame' camtest.out
}

# camtest LABEL WRAPPER ARG: freenect-camtest through a wrapper until it has had a depth and
# a video frame, then ended as its own Ctrl-C handling expects.
camtest() {
    label="$1"
    if ! command -v freenect-camtest >/dev/null 2>&1; then
        echo "SKIP $label: no freenect-camtest (libfreenect-bin; install-deps.sh --test)"
        return 0
    fi
    # Line-buffered, so that the frames' lines show while it runs.
    : >camtest.out
    "$bin/$2" "$3" -- stdbuf -oL freenect-camtest >camtest.out 2>camtest.err &
    pid=$!
    if ! while_running "$pid" camtest_has_frames; then
        fail "$label: no frames ($(tail -n 3 camtest.out camtest.err))"
        return 1
    fi
    interrupt "$pid"
    status=$?
    if [ "$status" -ne 0 ] || [ "$(tail -n 1 camtest.out)" != "Done!" ]; then
        fail "$label: status $status, $(tail -n 2 camtest.out)"
    else
        echo "ok   $label"
    fi
}

# record LABEL WRAPPER ARG: three frames of each stream recorded through a wrapper, from the
# demo's sensor (its serial), into a folder that replays. The time limit only bounds a
# recorder that never gets its frames, so that the test fails with its output.
record() {
    label="$1"
    rm -rf copy
    out="$(timeout -s KILL 120 "$bin/$2" "$3" -- "$recorder" --frames 3 copy 2>recorder.err)"
    status=$?
    if [ "$status" -ne 0 ] || [ ! -f copy/INDEX.txt ]; then
        fail "$label: status $status, $out $(cat recorder.err)"
    elif [ "$(sed -n 's/^serial=//p' copy/device.txt)" != "$serial" ]; then
        fail "$label: recorded $(cat copy/device.txt), not the demo's $serial"
    else
        echo "ok   $label"
    fi
}

camtest "kinect-replay runs freenect-camtest on the demo" kinect-replay demo
camtest "usb-kinect-run runs freenect-camtest over an emulated sensor" usb-kinect-run one-kinect.txt
record "kinect-replay runs kinect_recorder" kinect-replay demo
record "usb-kinect-run runs kinect_recorder" usb-kinect-run one-kinect.txt

# program LABEL WRAPPER ARG: kinectFaces through a wrapper until its first JSON line (a frame
# of the sensor came through), then ended with Ctrl-C.
program() {
    label="$1"
    : >program.out
    env -u DISPLAY "$bin/$2" "$3" -- "$program" --headless --json >program.out 2>program.err &
    pid=$!
    if ! while_running "$pid" grep -q '^{.*"frame":.*"faces":\[' program.out; then
        fail "$label: no JSON line ($(tail -n 3 program.out program.err))"
        return 1
    fi
    interrupt "$pid"
    status=$?
    [ "$status" -eq 0 ] && echo "ok   $label" || fail "$label: status $status"
}

# The program changes to its own directory before it opens the sensor: the emulator reads
# the scenario only then, the replay library the recording as it is loaded.
program "kinect-replay runs kinectFaces" kinect-replay demo
program "usb-kinect-run runs kinectFaces" usb-kinect-run one-kinect.txt

# The emulator's event log comes through too.
USB_KINECT_LOG="$tmp/events" timeout -s KILL 120 "$bin/usb-kinect-run" one-kinect.txt -- \
    "$recorder" --frames 1 copy2 >/dev/null 2>&1
grep -q " plugged$" events 2>/dev/null || fail "usb-kinect-run: no USB_KINECT_LOG: $(cat events)"

# Refusals: status, the error line, and nothing run.
echo 'not a recording' >notes.txt
for wrapper in kinect-replay usb-kinect-run; do
    if [ "$wrapper" = kinect-replay ]; then
        what=demo missing="notes.txt" missingLine="kinect-replay: notes.txt holds no recording (no INDEX.txt)"
        none="no recording folder" sep="no '--' between the recording folder and the program"
    else
        what=one-kinect.txt missing="absent.txt" missingLine="usb-kinect-run: cannot read the scenario file absent.txt"
        none="no scenario file" sep="no '--' between the scenario file and the program"
    fi
    # CASE: expected status | expected first line of standard error | arguments
    while IFS='|' read -r status expected args; do
        # shellcheck disable=SC2086
        "$bin/$wrapper" $args >out 2>err
        got=$?
        if [ "$got" -ne "$status" ] || [ "$(head -n 1 err)" != "$expected" ] || [ -s out ]; then
            fail "$wrapper $args: status $got, $(cat err out)"
        fi
        if [ "$status" -eq 2 ] && [ "$(tail -n 1 err)" != "Try '$wrapper --help' for more information." ]; then
            fail "$wrapper $args: no pointer to --help: $(cat err)"
        fi
    done <<CASES
2|$wrapper: $none|
2|$wrapper: $sep|$what
2|$wrapper: $sep|$what touch never
2|$wrapper: no program to run|$what --
1|$missingLine|$missing -- touch never
CASES
    [ -e never ] && fail "$wrapper ran the program after a refusal"
    [ "$("$bin/$wrapper" --version)" = "$wrapper $version" ] || fail "$wrapper --version"
    "$bin/$wrapper" --help | head -n 1 | grep -q "^Usage: $wrapper " || fail "$wrapper --help"
done
[ "$failed" -eq 0 ] && echo "ok   the wrappers' refusals and options"
exit "$failed"
