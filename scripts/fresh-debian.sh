#!/bin/sh
# Tries the set-up on a Debian 12 that has nothing but what debootstrap's minbase and git
# bring: builds such a chroot, clones this checkout's committed HEAD into it and runs the
# README's two commands there as root, `tests/xvfb-run.sh ./scripts/run.sh` (on the demo,
# ended with SIGINT once it shows frames) and `./scripts/test.sh`; install-deps.sh is also run
# as a user without sudo, before (one line telling what to run as root) and after (silence).
# For each step it prints what was downloaded and how long it took. Needs root and the Debian
# mirror; downloads about 500 MB, and took 7 minutes on 15 cores (far longer on 2). Not part
# of CI.
#
# run.sh comes first, with only Xvfb added for its virtual display (the package that
# install-deps.sh --test would bring for it): so run.sh must install everything the program
# needs by itself, which test.sh's larger set would hide. test.sh then runs in the same tree.
set -eu

usage() {
    cat <<'EOF'
usage: fresh-debian.sh [--dir DIR] [--keep] [--mirror URL]
  --dir DIR     work in DIR, which must be new or empty (default: a new folder in /var/tmp);
                the chroot is DIR/root, each step's log DIR/STEP.log
  --keep        keep DIR afterwards (default: deleted; on a failure the logs stay)
  --mirror URL  the Debian mirror (default: the host's bookworm source in
                /etc/apt/sources.list(.d))
EOF
}

dir="" keep="" mirror=""
while [ $# -gt 0 ]; do
    case "$1" in
    --dir)
        [ $# -ge 2 ] || { usage >&2; exit 2; }
        dir="$2"
        shift 2
        ;;
    --keep) keep=1 && shift ;;
    --mirror)
        [ $# -ge 2 ] || { usage >&2; exit 2; }
        mirror="$2"
        shift 2
        ;;
    -h | --help) usage && exit 0 ;;
    *) usage >&2 && exit 2 ;;
    esac
done
if [ "$(id -u)" -ne 0 ]; then
    echo "fresh-debian.sh: needs root (debootstrap, chroot, mounts)" >&2
    exit 1
fi
src="$(cd "$(dirname "$0")/.." && pwd)"

# The host's mirror for bookworm: one-line sources (deb [options] URI SUITE ...) and deb822
# ones (Types/URIs/Suites paragraphs).
host_mirror() {
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -f "$f" ] || continue
        awk '$1 == "deb" { i = 2; if ($i ~ /^\[/) { while ($i !~ /\]$/) i++; i++ }
                           if ($(i + 1) == "bookworm") { print $i; exit } }' "$f"
    done
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] || continue
        awk 'BEGIN { RS = "" }
             { deb = 0; uri = ""; suite = 0
               n = split($0, l, "\n")
               for (k = 1; k <= n; k++) {
                   if (l[k] ~ /^Types:.*[ \t]deb([ \t]|$)/) deb = 1
                   if (l[k] ~ /^URIs:/) { split(l[k], u, /[ \t]+/); uri = u[2] }
                   if (l[k] ~ /^Suites:.*[ \t]bookworm([ \t]|$)/) suite = 1
               }
               if (deb && suite && uri != "") { print uri; exit } }' "$f"
    done
}
[ -n "$mirror" ] || mirror="$(host_mirror | head -n 1)"
if [ -z "$mirror" ]; then
    echo "fresh-debian.sh: no bookworm source in /etc/apt/sources.list(.d); name a mirror with --mirror URL" >&2
    exit 1
fi

if [ -z "$dir" ]; then
    dir="$(mktemp -d /var/tmp/kf-fresh-XXXXXX)"
elif [ -e "$dir" ] && [ -n "$(ls -A "$dir")" ]; then
    echo "fresh-debian.sh: $dir is not empty" >&2
    exit 1
fi
mkdir -p "$dir"
dir="$(cd "$dir" && pwd)"
root="$dir/root"
repo=/srv/kinectFaces
user=kf
PATHS=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
# Certificate authorities the host added for itself (a network that inspects TLS makes its
# machines trust its own): the chroot stands on the same network, so Node.js (npm) in it
# trusts them too, through this file. Empty where the host added none.
HOST_CAS=/etc/fresh-debian-host-cas.pem

mounted=""
app=""
failed=1
cleanup() {
    # The demo's X server wrapper and the program, if a failure left them running.
    if [ -n "$app" ] && kill -0 "$app" 2>/dev/null; then
        [ -z "${program:-}" ] || kill "$program" 2>/dev/null || true
        kill "$app" 2>/dev/null || true
        sleep 2
    fi
    for m in $mounted; do
        umount "$root/$m" 2>/dev/null || umount -l "$root/$m" || true
    done
    if grep -qF " $root/" /proc/mounts; then
        echo "fresh-debian.sh: left $dir in place: still mounted under it:" >&2
        grep -F " $root/" /proc/mounts >&2
    elif [ -n "$keep" ]; then
        echo "kept: $dir (chroot $root)"
    elif [ "$failed" -ne 0 ]; then
        rm -rf --one-file-system "$root"
        echo "logs kept in $dir"
    else
        rm -rf --one-file-system "$dir"
    fi
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# in_root CMD...: CMD as root in the chroot, in a clean environment.
in_root() {
    chroot "$root" env -i PATH="$PATHS" HOME=/root NODE_EXTRA_CA_CERTS="$HOST_CAS" "$@"
}
# as_user CMD...: CMD as the user without sudo, in the clone.
as_user() {
    chroot --userspec="$uid:$gid" "$root" env -i PATH="$PATHS" HOME="/home/$user" \
        NODE_EXTRA_CA_CERTS="$HOST_CAS" sh -c "cd $repo && $*"
}

# bytes DIR: the size of the files under DIR.
bytes() {
    find "$1" -type f -printf '%s\n' 2>/dev/null | awk '{ s += $1 } END { print s + 0 }'
}
mb() {
    awk -v b="$1" 'BEGIN { printf "%.1f MB", b / 1e6 }'
}
archives() {
    bytes "$root/var/cache/apt/archives"
}
total=0
# step NAME TITLE: starts a step, whose output goes to $dir/NAME.log.
step() {
    log="$dir/$1.log"
    echo
    echo "== $2"
    started="$(date +%s)"
    before="$(archives)"
}
# done_step [NOTE]: what the step downloaded (the .deb files added to apt's cache, apt's own
# lines, the packages fetch-photos.sh downloaded and unpacked) and how long it took.
done_step() {
    took=$(($(date +%s) - started))
    added=$(($(archives) - before))
    total=$((total + added))
    echo "   packages downloaded: $(mb "$added") (.deb files added to /var/cache/apt/archives)"
    grep -E '^(Need to get|Fetched|fetch-photos: downloaded)' "$log" | sed 's/^/   /' || true
    [ $# -eq 0 ] || echo "   $1"
    echo "   took: $((took / 60)) min $((took % 60)) s"
}
# fail_step WHY: the step's end and the end of its log.
fail_step() {
    echo "   FAILED: $1"
    echo "   last lines of $log:"
    tail -n 40 "$log" | sed 's/^/   | /'
    exit 1
}

echo "fresh Debian 12 in $root, mirror $mirror, commit $(git -C "$src" rev-parse --short HEAD)"
begun="$(date +%s)"

step host "debootstrap on the host"
if command -v debootstrap >/dev/null 2>&1; then
    echo "   already installed: $(dpkg-query -W -f='${Package} ${Version}' debootstrap)" | tee "$log"
else
    { apt-get update -q && DEBIAN_FRONTEND=noninteractive apt-get install -y -q debootstrap; } \
        >"$log" 2>&1 || fail_step "could not install debootstrap"
fi
grep -E '^(Need to get|Fetched)' "$log" | sed 's/^/   /' || true
echo "   took: $(($(date +%s) - started)) s"

step debootstrap "debootstrap --variant=minbase bookworm"
debootstrap --variant=minbase bookworm "$root" "$mirror" >"$log" 2>&1 ||
    fail_step "debootstrap failed"
# Its package index comes xz-compressed where the host has unxz, else gzip-compressed; the
# size is the one the Release file gives for it.
ext=xz
command -v unxz >/dev/null 2>&1 || ext=gz
index="main/binary-$(dpkg --print-architecture)/Packages.$ext"
size="$(awk -v f="$index" '$3 == f { print $2; exit }' "$root"/var/lib/apt/lists/*_InRelease)"
done_step "package index: $index, $(mb "${size:-0}")"
cat /usr/local/share/ca-certificates/*.crt >"$root$HOST_CAS" 2>/dev/null || : >"$root$HOST_CAS"
# debootstrap leaves /etc/hosts out; Debian's installer writes this one, and "localhost" is
# resolved through it on every installed Debian.
[ -e "$root/etc/hosts" ] ||
    printf '127.0.0.1\tlocalhost\n::1\t\tlocalhost ip6-localhost ip6-loopback\n' >"$root/etc/hosts"

for m in proc sys dev dev/pts dev/shm; do
    case "$m" in
    proc) mount -t proc proc "$root/proc" ;;
    sys) mount -t sysfs -o ro sysfs "$root/sys" ;;
    # As slaves, so that nothing mounted beneath them reaches the host's.
    dev | dev/pts)
        mount --bind "/$m" "$root/$m"
        mount --make-slave "$root/$m"
        ;;
    dev/shm) mount -t tmpfs -o mode=1777 shm "$root/dev/shm" ;;
    esac
    mounted="$m $mounted"
done

step git "apt-get install git"
in_root sh -c 'apt-get update -q && DEBIAN_FRONTEND=noninteractive apt-get install -y -q git' \
    >"$log" 2>&1 || fail_step "apt-get install git failed"
done_step

step clone "git clone of this checkout's HEAD into $repo"
# A bundle of the committed HEAD (and its branch, which the clone then checks out).
branch="$(git -C "$src" symbolic-ref -q HEAD || true)"
# shellcheck disable=SC2086
git -C "$src" bundle create "$root/tmp/kinectFaces.bundle" HEAD $branch >"$log" 2>&1 ||
    fail_step "git bundle failed"
in_root git clone -q -c advice.detachedHead=false /tmp/kinectFaces.bundle "$repo" >>"$log" 2>&1 ||
    fail_step "git clone failed"
in_root git -C "$repo" log --format='   %h %s' -1 | cut -c1-100
rm "$root/tmp/kinectFaces.bundle"
done_step

step user "install-deps.sh --test as a user without sudo"
in_root useradd -m "$user" >"$log" 2>&1 || fail_step "useradd failed"
uid="$(in_root id -u "$user")" gid="$(in_root id -g "$user")"
status=0
as_user ./scripts/install-deps.sh --test >"$dir/user.out" 2>&1 || status=$?
cat "$dir/user.out" >>"$log"
sed 's/^/   | /' "$dir/user.out"
[ "$status" -ne 0 ] || fail_step "status 0 with the packages missing"
[ "$(wc -l <"$dir/user.out")" -eq 1 ] || fail_step "not one line"
grep -q 'as root, run: apt-get .*install' "$dir/user.out" || fail_step "no apt-get command"
done_step "status $status"

step xvfb "apt-get install --no-install-recommends xvfb (the virtual display for run.sh)"
in_root sh -c 'DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends xvfb' \
    >"$log" 2>&1 || fail_step "apt-get install xvfb failed"
done_step

step run "tests/xvfb-run.sh ./scripts/run.sh (installs, builds, runs on the demo)"
# The program is xvfb-run.sh's child once run.sh has built it (run.sh execs it).
# chroot itself in the background (not a function, which would be a subshell around it), so
# that $! becomes xvfb-run.sh.
chroot "$root" env -i PATH="$PATHS" HOME=/root NODE_EXTRA_CA_CERTS="$HOST_CAS" \
    sh -c "cd $repo && exec tests/xvfb-run.sh ./scripts/run.sh" >"$log" 2>&1 &
app=$!
program=""
# program_up: the program runs, has shown the demo's calibration and its first crops (frames
# of the recording went through the mask and blob step), and catches SIGINT (a program
# started in the background has SIGINT ignored until it installs its handler).
program_up() {
    program=""
    for p in /proc/[0-9]*; do
        [ "$(awk '{ print $4 }' "$p/stat" 2>/dev/null)" = "$app" ] &&
            [ "$(cat "$p/comm" 2>/dev/null)" = kinectFaces ] && program="${p#/proc/}"
    done
    [ -n "$program" ] &&
        grep -qxF '[notice ] zero plane dist: 120mm' "$log" &&
        grep -qF 'setFromPixels(): allocating' "$log" &&
        [ $((0x$(sed -n 's/^SigCgt:[[:space:]]*//p' "/proc/$program/status" 2>/dev/null || echo 0) & 2)) -ne 0 ]
}
# Building the program takes minutes; an hour is a bound for a hang.
n=0
until program_up; do
    kill -0 "$app" 2>/dev/null || fail_step "ended before the program showed the demo"
    n=$((n + 1))
    [ "$n" -le 3600 ] || fail_step "the program did not show the demo within an hour"
    sleep 1
done
upafter=$(($(date +%s) - started))
sleep 5
kill -INT "$program"
n=0
while kill -0 "$app" 2>/dev/null; do
    n=$((n + 1))
    [ "$n" -le 60 ] || fail_step "still running 60 s after SIGINT"
    sleep 1
done
status=0
wait "$app" || status=$?
app=""
[ "$status" -eq 0 ] || fail_step "status $status after SIGINT"
grep -qxF '[verbose] ofAppRunner: sighandler caught: 2' "$log" || fail_step "SIGINT not caught"
[ "$(tail -n 1 "$log")" = "[verbose] ofxKinect: context cleared" ] ||
    fail_step "the sensor's context was not the last thing shut down"
opened="$(grep -c ' connection opened$' "$log" || true)"
closed="$(grep -c ' connection closed$' "$log" || true)"
if [ "$opened" -eq 0 ] || [ "$opened" -ne "$closed" ]; then
    fail_step "sensor opened $opened times, closed $closed times"
fi
grep -E '^\[(notice |verbose)\] (ofxKinect: device 0 .* connection opened|sensor-|zero plane)' \
    "$log" | sed 's/^/   | /'
done_step "program up $((upafter / 60)) min $((upafter % 60)) s after the start; \
$(grep -c 'setFromPixels(): allocating' "$log") crops made; SIGINT: status 0, sensor closed"

step test "./scripts/test.sh"
in_root sh -c "cd $repo && ./scripts/test.sh" >"$log" 2>&1 || fail_step "test.sh failed"
grep -E 'tests passed|tests failed' "$log" | sed 's/^/   /'
done_step

step user-after "install-deps.sh --test as the user again, with everything installed"
status=0
as_user ./scripts/install-deps.sh --test >"$log" 2>&1 || status=$?
[ "$status" -eq 0 ] || fail_step "status $status"
[ ! -s "$log" ] || fail_step "said something"
done_step "status 0, no output"

took=$(($(date +%s) - begun))
photos="$(sed -n 's/^fetch-photos: downloaded .*, \([0-9.]*\) MB$/\1/p' "$dir"/*.log |
    awk '{ s += $1 } END { printf "%.1f MB", s }')"
echo
echo "all steps passed in $((took / 60)) min $((took % 60)) s: downloaded $(mb "$total") of" \
    "packages into apt's cache and $photos of the photos' packages, besides the package" \
    "indexes; the chroot takes $(du -shx "$root" | cut -f1)"
failed=0
