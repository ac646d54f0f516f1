#!/bin/sh
# The frame rate the real program achieves over the replay library, on the demo recording and
# on the frame benchmark's rooms with 0, 1, 3 and 5 people, for each core list given:
#   tests/xvfb-run.sh bench/app/program_fps.sh [-s SECONDS] CORES... [-- PROGRAM-OPTIONS]
#   e.g. tests/xvfb-run.sh bench/app/program_fps.sh 0-1 0-3 all -- --samples 0
# Each run lasts SECONDS (default 20); the first 3 s (set-up) are left out. The figure is the
# number of buffer swaps per second, taken by a preloaded library (swap_rate.c) from the
# unchanged program.
set -eu
cd "$(dirname "$0")/../.."
root="$PWD"
build="$root/build/default"
seconds=20
if [ "${1:-}" = "-s" ]; then
    seconds=$2
    shift 2
fi
cores=""
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
    cores="$cores $1"
    shift
done
[ "${1:-}" = "--" ] && shift
[ -n "$cores" ] || cores="all"

cmake --build --preset default --target kinectFaces freenect_replay kf_swap_rate \
    make_scene_recordings >/dev/null
scenes="$root/.cache/scenes"
[ -f "$scenes/people5/INDEX.txt" ] || "$build/bench/app/make_scene_recordings" "$scenes" >/dev/null

times="$(mktemp)"
trap 'rm -f "$times"' EXIT INT TERM
printf '%-8s %-6s %8s %12s\n' scene cores fps "median ms"
for c in $cores; do
    for scene in "$root/.cache/demo" "$scenes/people0" "$scenes/people1" "$scenes/people3" \
        "$scenes/people5"; do
        if [ "$c" = all ]; then pin=""; else pin="taskset -c $c"; fi
        # shellcheck disable=SC2086
        LD_LIBRARY_PATH="$build/replay/lib" FAKENECT_PATH="$scene" KF_SWAP_TIMES="$times" \
            LD_PRELOAD="$build/bench/app/libkf_swap_rate.so" \
            $pin "$build/apps/kinectFaces/bin/kinectFaces" "$@" >/dev/null 2>&1 &
        pid=$!
        sleep "$seconds"
        kill -TERM "$pid"
        wait "$pid" || true
        awk -v name="$(basename "$scene")" -v cores="$c" '
            { t[NR] = $1 }
            END {
                n = 0
                for (i = 1; i <= NR; ++i) if (t[i] >= t[1] + 3) s[++n] = t[i]
                if (n < 2) { printf "%-8s %-6s %8s\n", name, cores, "none"; exit }
                for (i = 2; i <= n; ++i) d[i - 1] = s[i] - s[i - 1]
                m = n - 1
                for (i = 1; i <= m; ++i) for (j = i + 1; j <= m; ++j)
                    if (d[j] < d[i]) { x = d[i]; d[i] = d[j]; d[j] = x }
                med = (m % 2) ? d[(m + 1) / 2] : (d[m / 2] + d[m / 2 + 1]) / 2
                printf "%-8s %-6s %8.2f %12.2f\n", name, cores, (n - 1) / (s[n] - s[1]), 1000 * med
            }' "$times"
    done
done
