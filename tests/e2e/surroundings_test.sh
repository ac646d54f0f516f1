#!/bin/sh
# The real program where its surroundings fail it: started with a standard stream closed, its
# console read by a pipe that closes, its X server gone. Each case must end by itself or on
# SIGINT, with status 0, and close the sensor in order.
# Usage: surroundings_test.sh PROGRAM USB_KINECT_LIB_DIR DEMO_DIR XDOTOOL (under tests/xvfb-run.sh)
set -u
program="$1" usb_lib="$2" demo="$3" xdotool="$4"
. "$(dirname "$0")/../support/shell_test.sh"
xserver=""
trap '[ -n "$xserver" ] && kill "$xserver" 2>/dev/null; exit 1' INT TERM

# window_of PID: its window id once it shows, empty after 60 s or once the program ended.
visible_window() {
    id="$("$xdotool" search --onlyvisible --pid "$1" 2>/dev/null | head -n 1)"
    [ -n "$id" ] || has_ended "$1"
}
window_of() {
    within_60s visible_window "$1" && echo "$id"
}

# catches_sigint PID: the program has its own SIGINT handler. A program started with & from a
# script inherits SIGINT ignored until it installs that handler, which it does after its
# window shows; a SIGINT sent before would be lost.
catches_sigint() {
    [ $((0x$(sed -n 's/^SigCgt:[[:space:]]*//p' "/proc/$1/status" 2>/dev/null || echo 0) & 2)) -ne 0 ]
}

# ends_with_zero LABEL PID: the program ends (killed if it hangs) with status 0.
ends_with_zero() {
    if ! within_60s has_ended "$2"; then
        kill -KILL "$2" 2>/dev/null
        wait "$2" 2>/dev/null
        fail "$1: still running 60 s later"
        return 1
    fi
    wait "$2"
    status=$?
    if [ "$status" -ne 0 ]; then
        fail "$1: status $status"
        return 1
    fi
    return 0
}

# A closed descriptor would go to the X connection, which log lines then corrupt: with
# standard output closed, the first verbose line; with standard error closed, the error lines
# about a sensor that cannot be opened (the emulator's access=denied), every 2 s. The window
# comes up, lines are written, SIGINT ends the program as usual.
printf 'sensor model=1414 serial=A00364A11700045A access=denied\n' >"$tmp/denied"
for stream in 1 2; do
    label="descriptor $stream closed"
    if [ "$stream" = 1 ]; then
        "$program" >&- 2>"$tmp/err" &
    else
        LD_LIBRARY_PATH="$usb_lib" USB_KINECT_SCENARIO="$tmp/denied" "$program" >"$tmp/out" 2>&- &
    fi
    pid=$!
    id="$(window_of "$pid")"
    if [ -z "$id" ]; then
        # What the program said: its standard error, or its console with that closed.
        [ "$stream" = 1 ] && said="$(cat "$tmp/err")" || said="$(cat "$tmp/out")"
        kill -KILL "$pid" 2>/dev/null
        wait "$pid"
        fail "$label: no window (status $?); the program said: $said"
        continue
    fi
    if [ "$stream" = 2 ]; then
        within_60s grep -qxF "[warning] ofxKinect: update(): device -1 isn't delivering data, reconnecting tries: 1" "$tmp/out" ||
            fail "$label: no second try to open"
    fi
    within_60s catches_sigint "$pid" || fail "$label: SIGINT never caught"
    kill -INT "$pid"
    if ends_with_zero "$label" "$pid"; then
        if [ "$stream" = 2 ] && [ "$(tail -n 1 "$tmp/out")" != "[verbose] ofxKinect: context cleared" ]; then
            fail "$label: the sensor's context was not shut down: $(tail -n 1 "$tmp/out")"
        else
            echo "ok   $label"
        fi
    fi
done

# The console's reader goes away while a sensor streams: the program ends by itself, closing
# the sensor (the emulator's log shows the streams stopped, the LED red, the camera released).
label="broken pipe"
printf 'sensor model=1414 serial=A00364A11700045A recording=%s\n' "$demo" >"$tmp/scenario"
mkfifo "$tmp/pipe"
LD_LIBRARY_PATH="$usb_lib" USB_KINECT_SCENARIO="$tmp/scenario" USB_KINECT_LOG="$tmp/usb.log" \
    "$program" >"$tmp/pipe" 2>"$tmp/err" &
pid=$!
# Past the calibration lines: the frames are flowing by then.
head -n 9 <"$tmp/pipe" >"$tmp/head"
if ends_with_zero "$label" "$pid"; then
    events="$(sed -n 's/^A00364A11700045A //p' "$tmp/usb.log" | grep -v '^tilt' | tail -n 5 | tr '\n' ',')"
    if ! grep -q 'connection opened' "$tmp/head"; then
        fail "$label: capture never started: $(cat "$tmp/head")"
    elif [ "$events" != "depth off,video off,led red,release camera,release motor," ]; then
        fail "$label: the sensor was not closed in order: $events"
    elif [ -s "$tmp/err" ]; then
        fail "$label: $(cat "$tmp/err")"
    else
        echo "ok   $label"
    fi
fi

# The X server goes away (a server of this test's own, found by -displayfd).
label="lost X server"
Xvfb -displayfd 3 -nolisten tcp -noreset -screen 0 1280x1024x24 3>"$tmp/display" 2>/dev/null & # as tests/xvfb-run.sh
xserver=$!
within_60s test -s "$tmp/display"
own_display=":$(cat "$tmp/display")"
DISPLAY="$own_display" "$program" >"$tmp/out" 2>"$tmp/err" &
pid=$!
# Once setup has run: the window is up and the sensor's context started.
within_60s grep -qxF "[warning] ofxKinect: no available devices found" "$tmp/out" || fail "$label: setup never ended"
kill "$xserver"
wait "$xserver"
xserver=""
if ends_with_zero "$label" "$pid"; then
    if [ "$(cat "$tmp/err")" != "[ error ] ofAppGLFWWindow: lost the connection to the X server" ]; then
        fail "$label: standard error: $(cat "$tmp/err")"
    elif [ "$(tail -n 1 "$tmp/out")" != "[verbose] ofxKinect: context cleared" ]; then
        fail "$label: the sensor's context was not shut down: $(tail -n 1 "$tmp/out")"
    else
        echo "ok   $label"
    fi
fi
exit "$failed"
