# Sourced by the shell tests: a scratch folder removed at the end ($tmp), fail, which marks
# the test failed ($failed) and says why, and waits bounded by 60 s: a bound for a hung
# program, not a measure of speed.
failed=0
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

fail() {
    echo "FAIL $*"
    failed=1
}

# within_60s CMD...: true once CMD succeeds, tried every 0.1 s; false when it still fails 60 s
# on.
within_60s() {
    _tries=0
    until "$@"; do
        _tries=$((_tries + 1))
        [ "$_tries" -gt 600 ] && return 1
        sleep 0.1
    done
}

# has_ended PID: the process is gone, or ended and not yet reaped (a subshell cannot reap it).
has_ended() {
    ! kill -0 "$1" 2>/dev/null || [ "$(sed 's/.*) //; s/ .*//' "/proc/$1/stat" 2>/dev/null)" = Z ]
}

# while_running PID CMD...: true once CMD succeeds while PID runs. False when PID ended first
# or 60 s went by; PID is then killed and reaped.
while_running() {
    _pid="$1"
    shift
    _tries=0
    until "$@"; do
        _tries=$((_tries + 1))
        if [ "$_tries" -gt 600 ] || ! kill -0 "$_pid" 2>/dev/null; then
            kill -KILL "$_pid" 2>/dev/null
            wait "$_pid"
            return 1
        fi
        sleep 0.1
    done
}

# interrupt PID: Ctrl-C's SIGINT; its status is PID's exit status.
interrupt() {
    kill -INT "$1"
    wait "$1"
}
