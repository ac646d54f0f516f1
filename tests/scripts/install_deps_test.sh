#!/bin/sh
# scripts/install-deps.sh against stand-ins for dpkg-query, apt-cache and apt-get: which
# packages each set asks apt to install, the clang runtime chosen by what apt-cache offers
# (Debian 12 packages it as libclang-rt-N-dev; older LLVM packaging put it inside
# libclang-common-N-dev), and nothing done when all is present.
# Usage: install_deps_test.sh SCRIPT
set -u
script="$1"
failed=0
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/bin"

# The stand-ins read $tmp/installed (one package a line) and $tmp/offered ("name version").
cat >"$tmp/bin/dpkg-query" <<'STUB'
#!/bin/sh
for last; do :; done
grep -qx "$last" "$STUBS/installed" || exit 1
case "$*" in
*Version*) sed -n "s/^$last //p" "$STUBS/offered" ;;
*) printf 'install ok installed' ;;
esac
STUB
cat >"$tmp/bin/apt-cache" <<'STUB'
#!/bin/sh
version="$(sed -n "s/^$2 //p" "$STUBS/offered")"
echo "$2:"
echo "  Candidate: ${version:-(none)}"
STUB
cat >"$tmp/bin/apt-get" <<'STUB'
#!/bin/sh
echo "apt-get $*" >>"$STUBS/calls"
STUB
chmod +x "$tmp/bin/"*

build="build-essential cmake pkg-config libfreenect-dev libusb-1.0-0-dev libopencv-dev opencv-data liblo-dev zlib1g-dev libglfw3-dev libglew-dev libgl-dev libx11-dev libxrandr-dev libgl1-mesa-dri libglx-mesa0"
tests="libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev xvfb x11-utils xdotool imagemagick"

# check LABEL INSTALLED OFFERED EXPECTED ARGS...: EXPECTED is the packages apt-get installs,
# "" for no apt-get call at all.
check() {
    label="$1" installed="$2" offered="$3" expected="$4"
    shift 4
    printf '%s\n' $installed >"$tmp/installed"
    printf '%s\n' "$offered" >"$tmp/offered"
    : >"$tmp/calls"
    STUBS="$tmp" PATH="$tmp/bin:$PATH" sh "$script" "$@" >"$tmp/out" 2>&1
    status=$?
    got="$(sed -n 's/^apt-get install -y -q --no-install-recommends //p' "$tmp/calls")"
    if [ "$status" -ne 0 ] || [ "$got" != "$expected" ] ||
        { [ -z "$expected" ] && [ -s "$tmp/calls" ]; }; then
        echo "FAIL $label: status $status, installs '$got', calls: $(cat "$tmp/calls") $(cat "$tmp/out")"
        failed=1
    else
        echo "ok   $label"
    fi
}

offers="clang 1:14.0-55.7~deb12u1
libclang-rt-14-dev 1:14.0.6-12
libclang-common-14-dev 1:14.0.6-12"
check "all present" "$build" "$offers" ""
check "run: only what building and running need" "" "$offers" "$build"
check "test: what the tests add, nothing for fuzzing" "$build" "$offers" "$tests" --test
check "fuzz on Debian 12" "$build" "$offers" "clang libclang-rt-14-dev" --fuzz
check "fuzz where the runtime is inside libclang-common" "$build" "clang 1:14.0-55~exp2
libclang-common-14-dev 1:14.0.0-1ubuntu1" "clang libclang-common-14-dev" --fuzz
check "fuzz on a clang 18 release" "$build" "clang 1:18.0-59~exp2
libclang-rt-18-dev 1:18.1.3-1
libclang-common-18-dev 1:18.1.3-1" "clang libclang-rt-18-dev" --fuzz
check "fuzz with clang and a runtime installed" "$build clang libclang-common-14-dev" \
    "clang 1:14.0-55~exp2
libclang-common-14-dev 1:14.0.0-1ubuntu1" "" --fuzz
exit "$failed"
