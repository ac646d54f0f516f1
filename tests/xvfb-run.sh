#!/bin/sh
# Runs a command with its own X server (software OpenGL) when there is no display.
# The server picks a free display number itself (-displayfd), so that many of these can start
# at once, as ctest -j starts the window tests; xvfb-run -a can hand two of them one number.
set -eu
export LIBGL_ALWAYS_SOFTWARE=1
if [ -n "${DISPLAY:-}" ] && [ -z "${CI:-}" ] && xdpyinfo >/dev/null 2>&1; then
    exec "$@"
fi

dir="$(mktemp -d "${TMPDIR:-/tmp}/kf-xvfb-XXXXXX")"
server=""
cleanup() {
    if [ -n "$server" ]; then
        kill "$server" 2>/dev/null || true
        wait "$server" 2>/dev/null || true
    fi
    rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# -noreset: by default the server resets whenever its last client goes, and a client that
# connects meanwhile is dropped (tests poll with xdotool while the program starts: it then
# failed to open the display now and then).
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$dir/display" 2>"$dir/log" &
server=$!
# The server writes its display number once it accepts connections.
tries=0
while ! grep -q '^[0-9][0-9]*$' "$dir/display" 2>/dev/null; do
    if ! kill -0 "$server" 2>/dev/null || [ "$tries" -ge 300 ]; then
        echo "xvfb-run.sh: the X server did not start:" >&2
        cat "$dir/log" >&2
        exit 1
    fi
    tries=$((tries + 1))
    sleep 0.1
done
DISPLAY=":$(cat "$dir/display")"
export DISPLAY

status=0
"$@" || status=$?
exit "$status"
