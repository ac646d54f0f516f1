#!/bin/sh
# Debian's own libusb and libfreenect clients over the emulator: lsusb -v describes the
# emulated sensors of the three models (an undefined libusb symbol would stop it at start),
# and freenect-wavrecord records silence from a 1414 whose audio device starts in its
# boot-loader, after uploading a synthetic image that passes the loader's checks and waiting
# through libfreenect's retry loop for the re-enumeration.
# Usage: debian_tools_test.sh USB_KINECT_LIB_DIR
set -u
lib="$(realpath "$1")"
. "$(dirname "$0")/../support/shell_test.sh"

# --- lsusb -v ---
cat >"$tmp/three.txt" <<EOF
sensor model=1414 serial=A00364A11700045A
sensor model=1473 serial=A44887C10800045A
sensor model=k4w serial=B00367200497045B
EOF
LD_LIBRARY_PATH="$lib" USB_KINECT_SCENARIO="$tmp/three.txt" lsusb -v -d 045e: \
    >"$tmp/lsusb.out" 2>"$tmp/lsusb.err"
status=$?
[ "$status" -eq 0 ] || fail "lsusb -v exited with $status: $(cat "$tmp/lsusb.err")"
[ -s "$tmp/lsusb.err" ] && fail "lsusb -v complained: $(cat "$tmp/lsusb.err")"
# Each device once, with its product id; the 1414's audio device in its boot-loader (one
# interface), the 1473's and K4W's running (two).
for product in 02ae:2 02b0:1 02ad:2 02bf:1 02c3:1; do
    id="${product%%:*}" count="${product##*:}"
    n="$(grep -c "^  idProduct *0x$id" "$tmp/lsusb.out")"
    [ "$n" -eq "$count" ] || fail "lsusb -v shows $n devices 045e:$id, not $count"
done
grep -q "^  idVendor *0x0409" "$tmp/lsusb.out" && fail "lsusb -d 045e: listed the hubs"
# The cameras' two isochronous endpoints and the running audio device's.
n="$(grep -c "wMaxPacketSize *0x0bc0  2x 960 bytes" "$tmp/lsusb.out")"
[ "$n" -eq 8 ] || fail "$n camera endpoints of 2x 960 bytes, not 8 (2 each of 3 cameras + K4W's alternate setting)"
n="$(grep -c "wMaxPacketSize *0x020c  1x 524 bytes" "$tmp/lsusb.out")"
[ "$n" -eq 2 ] || fail "$n audio endpoints of 524 bytes in, not 2"
n="$(grep -c "bNumInterfaces *2" "$tmp/lsusb.out")"
[ "$n" -eq 2 ] || fail "$n devices with two interfaces, not 2 (the running audio devices)"

# Without -d, the hubs too: each sensor's own, its ports holding what the model has (the
# 1414's motor at full speed on port 1, the audio device and the camera at high speed).
LD_LIBRARY_PATH="$lib" USB_KINECT_SCENARIO="$tmp/three.txt" lsusb -v \
    >"$tmp/lsusb-all.out" 2>"$tmp/lsusb-all.err" ||
    fail "lsusb -v exited with $?: $(cat "$tmp/lsusb-all.err")"
[ -s "$tmp/lsusb-all.err" ] && fail "lsusb -v complained: $(cat "$tmp/lsusb-all.err")"
ports="$(grep "^   Port [0-9]:" "$tmp/lsusb-all.out" | tr -s ' ' | tr '\n' '|')"
expected="$(printf '%s|' \
    " Port 1: 0000.0100 power" \
    " Port 2: 0000.0503 highspeed power enable connect" \
    " Port 3: 0000.0503 highspeed power enable connect" \
    " Port 1: 0000.0100 power" \
    " Port 2: 0000.0503 highspeed power enable connect" \
    " Port 3: 0000.0503 highspeed power enable connect" \
    " Port 1: 0000.0103 power enable connect" \
    " Port 2: 0000.0503 highspeed power enable connect" \
    " Port 3: 0000.0503 highspeed power enable connect")"
[ "$ports" = "$expected" ] || fail "hub ports, newest sensor first: $ports"

# --- freenect-wavrecord ---
# The synthetic firmware: the loader's header (magic, version, base 0x80000, size, entry just
# past the header) and filler, over three pages.
python3 - "$tmp/audios.bin" <<'EOF'
import struct, sys
image = bytearray(b"\x5a" * 40000)
struct.pack_into("<IHHHHIII", image, 0, 0xCA77F00D, 0, 1, 0, 0, 0x80000, len(image), 0x80018)
open(sys.argv[1], "wb").write(image)
EOF
echo "sensor model=1414 serial=A00364A11700045A" >"$tmp/one.txt"
mkdir "$tmp/wav"
(cd "$tmp/wav" && LD_LIBRARY_PATH="$lib" USB_KINECT_SCENARIO="$tmp/one.txt" \
    USB_KINECT_LOG="$tmp/usb.log" LIBFREENECT_FIRMWARE_PATH="$tmp" HOME="$tmp" \
    exec freenect-wavrecord >"$tmp/wav.out" 2>"$tmp/wav.err") &
pid=$!
# A second of the four microphones: 16000 samples of 4 bytes after the 44-byte header.
# (or the program ended).
one_second() {
    [ "$(stat -c %s "$tmp/wav/channel1.wav" 2>/dev/null || echo 0)" -ge 64044 ] ||
        ! kill -0 "$pid" 2>/dev/null
}
within_60s one_second && kill -INT "$pid" 2>/dev/null ||
    fail "freenect-wavrecord recorded no second: $(tail -n 5 "$tmp/wav.err")"
wait "$pid"
grep -q "^A00364A11700045A firmware runs 40000$" "$tmp/usb.log" ||
    fail "the boot-loader did not run the image: $(cat "$tmp/usb.log")"
# libfreenect looked again a second later: the running device was not there at once.
grep -q "^Try 1: Looking for new audio device matching serial A00364A11700045A" "$tmp/wav.err" ||
    fail "libfreenect found the running device at its first look"
for c in 1 2 3 4; do
    file="$tmp/wav/channel$c.wav"
    [ "$(head -c 4 "$file")" = RIFF ] || fail "channel$c.wav is no RIFF file"
    # Silence: every sample after the header is zero.
    nonzero="$(tail -c +45 "$file" | tr -d '\000' | wc -c)"
    [ "$nonzero" -eq 0 ] || fail "channel$c.wav has $nonzero non-zero bytes"
done

[ "$failed" -eq 0 ] && echo "all passed"
exit "$failed"
