#!/bin/sh
# Debian's libfreenect programs (libfreenect-bin) over the emulator, a 1414 playing the demo
# recording, as they run on a real one: freenect-regtest writes its four pictures and ends;
# freenect-tiltdemo sets the LED and the tilt and reads gravity; each viewer shows the room
# (the depth in its colours, the camera's picture: the wall's beige), and ends at Escape with
# status 0 after stopping its streams.
# Usage: debian_viewers_test.sh USB_KINECT_RUN DEMO_DIR (under tests/xvfb-run.sh)
set -u
run="$(realpath "$1")" demo="$(realpath "$2")"
. "$(dirname "$0")/../support/shell_test.sh"

if ! command -v freenect-glview >/dev/null 2>&1; then
    echo "SKIP: no freenect-glview (libfreenect-bin; install-deps.sh --test)"
    exit 0
fi
printf 'sensor model=1414 recording=%s\n' "$demo" >"$tmp/one.txt"
cd "$tmp" || exit 1

# --- freenect-regtest: one registered frame of each kind, written as pictures ---
if "$run" one.txt -- timeout -s KILL 60 freenect-regtest >regtest.out 2>regtest.err; then
    for f in registration_test_rgb.ppm:P6 registration_test_depth_raw.pgm:P5 \
        registration_test_depth_registered.pgm:P5 registration_test_depth_mm.pgm:P5; do
        file="${f%%:*}" magic="${f##*:}"
        [ "$(head -c 2 "$file" 2>/dev/null)" = "$magic" ] || fail "regtest: no $file"
    done
    [ "$failed" -eq 0 ] && echo "ok   freenect-regtest wrote its four pictures"
else
    fail "freenect-regtest: $(tail -n 3 regtest.err)"
fi

# --- freenect-tiltdemo: LED, tilt and the accelerometer, every 3 s; ended with SIGTERM ---
USB_KINECT_LOG="$tmp/tilt.log" "$run" one.txt -- stdbuf -oL freenect-tiltdemo >tilt.out 2>tilt.err &
pid=$!
two_rounds() { [ "$(grep -c '^led\[[0-5]\] tilt\[-\?[0-9]*\] accel\[' tilt.out)" -ge 2 ]; }
if while_running "$pid" two_rounds; then
    kill -TERM "$pid"
    wait "$pid" 2>/dev/null
    # Whatever the head's angle, the accelerometer reads 1 g.
    awk -F'[][,]' '/accel\[/ { g = sqrt($6 * $6 + $7 * $7 + $8 * $8)
                                if (g < 9.7 || g > 9.9) { print; bad = 1 } }
                   END { exit bad }' tilt.out >tilt.bad ||
        fail "tiltdemo: not 1 g: $(cat tilt.bad)"
    first="$(sed -n '1s/^led\[\([0-5]\)\] tilt\[\(-\?[0-9]*\)\].*/\1 \2/p' tilt.out)"
    tilt="${first#* }"
    grep -q " tilt $tilt$" tilt.log || fail "tiltdemo: no tilt $tilt in the emulator: $(cat tilt.log)"
    grep -q " led " tilt.log || fail "tiltdemo: no LED request reached the emulator"
    [ "$failed" -eq 0 ] && echo "ok   freenect-tiltdemo moves the head and reads gravity"
else
    fail "freenect-tiltdemo: no readings ($(cat tilt.out tilt.err | tail -n 3))"
fi

# shows WHAT...: the screen holds at least so much of each: cyan N% (the depth's colours for
# the far wall) or beige N% (the camera's wall), in thousandths of the screen.
shows() {
    import -window root shot.png 2>/dev/null || return 1
    /usr/bin/python3 - shot.png "$@" <<'EOF'
import subprocess, sys
rgb = subprocess.run(["convert", sys.argv[1], "-depth", "8", "rgb:-"], capture_output=True).stdout
step = 3 * 7  # every seventh pixel
count = {"cyan": 0, "beige": 0}
for i in range(0, len(rgb) - 2, step):
    r, g, b = rgb[i], rgb[i + 1], rgb[i + 2]
    count["cyan"] += r < 80 and g > 180 and b > 180
    count["beige"] += 170 < r < 235 and 155 < g < 220 and 120 < b < 195 and 20 < r - b < 80 \
        and r >= g >= b
pixels = len(rgb) // step
sys.exit(0 if all(count[w.split(":")[0]] * 1000 >= int(w.split(":")[1]) * pixels
                  for w in sys.argv[2:]) else 1)
EOF
}

# viewer PROGRAM WINDOW WANTS...: the program's window shows what WANTS says (see shows); then
# Escape: status 0, and its streams stopped (the emulator's log).
viewer() {
    program="$1" name="$2"
    shift 2
    rm -f viewer.log
    USB_KINECT_LOG="$tmp/viewer.log" "$run" one.txt -- "$program" >viewer.out 2>viewer.err &
    pid=$!
    if ! while_running "$pid" shows "$@"; then
        cp shot.png "$program.png" 2>/dev/null
        fail "$program: never showed $* ($(tail -n 2 viewer.err))"
        return 1
    fi
    # Escape, pressed again every 5 s until it ends: a key pressed through XTEST before the
    # focus has moved is lost, and a program on its way out takes no more keys. Visible
    # windows only, the newest: the last program's window of the same name may linger.
    presses=0
    until has_ended "$pid" || [ "$presses" -ge 12 ]; do
        window="$(xdotool search --onlyvisible --name "^$name\$" | tail -n 1)"
        [ -n "$window" ] && xdotool windowfocus --sync "$window" key Escape 2>/dev/null
        presses=$((presses + 1))
        n=0
        until has_ended "$pid" || [ "$n" -ge 50 ]; do
            n=$((n + 1))
            sleep 0.1
        done
    done
    if ! has_ended "$pid"; then
        fail "$program: still running after Escape, pressed $presses times: $(tail -c 200 viewer.out)" \
            "$(tail -n 3 viewer.log)"
        kill -KILL "$pid"
        wait "$pid"
        return 1
    fi
    [ "$presses" -gt 1 ] && echo "note $program: Escape pressed $presses times"
    wait "$pid"
    status=$?
    if [ "$status" -ne 0 ]; then
        fail "$program: status $status after Escape ($(tail -n 2 viewer.err))"
    elif ! grep -q " depth off$" viewer.log; then
        fail "$program: its depth stream was never stopped: $(tail -n 3 viewer.log)"
    else
        echo "ok   $program shows the room and ends at Escape"
    fi
}

viewer freenect-glview LibFreenect cyan:50 beige:50
viewer freenect-hiview Depth cyan:50 beige:50
viewer freenect-chunkview LibFreenect cyan:10
viewer freenect-regview "libfreenect Registration viewer" beige:50
viewer freenect-cppview LibFreenect cyan:50 beige:50
viewer freenect-cpp_pcview LibFreenect beige:10
viewer freenect-glpclview LibFreenect beige:5
exit "$failed"
