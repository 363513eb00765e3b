#!/usr/bin/env bash
# The Windows programs, built from the same sources with the MinGW-w64 cross
# compilers for 64-bit and 32-bit x86. The 64-bit build runs under Wine: its
# unit tests pass, qevplay.exe writes the very bytes of the native build's
# WAV file, plays the same audio through the wave-out device (Wine's, over an
# ALSA PCM that writes what it plays into a file), stops on a key, and reports
# a missing device. This machine runs no 32-bit programs: the 32-bit build of
# the two programs is checked to be 32-bit and self-contained.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
tools/install-deps.sh g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix wine64
jobs=$(nproc 2>/dev/null || echo 2)
started=$SECONDS

wine=$(command -v wine64 || command -v wine || echo /usr/lib/wine/wine64)
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
objdump=x86_64-w64-mingw32-objdump

work=$(mktemp -d "${TMPDIR:-/tmp}/qev-windows.XXXXXX")
cleanup() {
  WINEPREFIX="$work/prefix" "$wineserver" -k >/dev/null 2>&1 || true
  if [ -n "${QEV_KEEP_TMP:-}" ]; then echo "kept $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT
fail() {
  echo "60-windows: $*" >&2
  exit 1
}

# The native build renders the reference and makes the built-in song, which
# the cross builds cannot make by running a program at build time.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$jobs" --target qevplay qev
build/qev export-builtin "$work/builtin.qev" >/dev/null

build_windows() {
  local arch=$1 dir=$2
  shift 2
  mkdir -p "$dir"
  # Copied only when it changed, so that an unchanged song is not rebuilt.
  cmp -s "$work/builtin.qev" "$dir/builtin-song.qev" || cp "$work/builtin.qev" "$dir/builtin-song.qev"
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release --no-warn-unused-cli \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/mingw-w64-$arch.cmake" \
    -DQEV_SONG_IMAGE="$root/$dir/builtin-song.qev" >/dev/null
  cmake --build "$dir" -j "$jobs" "$@"
}
build_windows x86_64 build-win64
# Nothing runs the 32-bit tests here: its programs are what it must build.
build_windows i686 build-win32 --target qevplay qev
echo "-- Windows builds done after $((SECONDS - started)) s"

# Each program runs alone: 32-bit or 64-bit as built, and no DLL beyond the
# system's own (the C++ runtime and the thread library are linked in).
check_programs() {
  local dir=$1 format=$2 exe dlls
  for exe in "$dir"/*.exe "$dir"/tests/*.exe; do
    [ -e "$exe" ] || continue
    "$objdump" -f "$exe" | grep -q "file format $format\$" || fail "$exe is not $format"
    dlls=$("$objdump" -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z' |
      grep -v -x -E 'kernel32.dll|user32.dll|msvcrt.dll|winmm.dll|advapi32.dll|shell32.dll|ws2_32.dll|api-ms-win-.*' || true)
    [ -z "$dlls" ] || fail "$exe needs $(echo $dlls)"
  done
}
[ -e build-win32/qevplay.exe ] && [ -e build-win32/qev.exe ] || fail "the 32-bit build lacks a program"
check_programs build-win64 pei-x86-64
check_programs build-win32 pei-i386

# Wine in a prefix of its own, without display, with its sound going to ALSA;
# the ALSA configuration comes from HOME/.asoundrc.
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
capture="$work/capture.raw"
mkdir -p "$work/home" "$work/no-device"
cat >"$work/home/.asoundrc" <<EOF
pcm.!default {
  type file
  slave.pcm { type null }
  file "$capture"
  format "raw"
}
EOF
echo 'pcm.!default { type hw card 63 }' >"$work/no-device/.asoundrc"
export HOME="$work/home"
# Setting up a prefix now and then fails once on a busy machine (seen in a
# full run, then not again): a second try starts from a fresh prefix and a
# fresh server, and the log of the last try is shown when both fail.
boot_prefix() {
  local try
  for try in 1 2; do
    # wineboot returns while the prefix's services still start: wait for the
    # server to go idle, so that the first test does not race them.
    timeout 300 "$wine" wineboot -i >"$work/wineboot.log" 2>&1 && timeout 120 "$wineserver" -w && return 0
    "$wineserver" -k >/dev/null 2>&1 || true
    rm -rf "$WINEPREFIX"
  done
  tail -n 20 "$work/wineboot.log" >&2
  return 1
}
boot_prefix || fail "Wine could not set up its prefix"
# Between two programs the server lingers a few seconds and then exits; a
# program that starts while it is exiting dies with "recvmsg: Connection
# reset by peer". One server that stays up until the stage ends has no such
# window.
"$wineserver" -p
timeout 120 "$wine" reg add 'HKCU\Software\Wine\Drivers' /v Audio /d alsa /f >/dev/null 2>&1 ||
  fail "Wine's sound driver could not be chosen"

# The unit tests. The wave-out tests check the captured audio: they run on
# their own, since the output tests play through the same capture.
# A program Wine once failed to start (0.01 s, no output) gets a second
# run; a test that fails twice fails the stage.
skip=$(paste -s -d'|' build-win64/posix-only-tests.txt | sed 's/^|*//; s/|*$//')
ctest --test-dir build-win64 --output-on-failure --repeat until-pass:2 -j "$jobs" -E "^(${skip}${skip:+|}windows)\$"
QEV_WAVE_CAPTURE="$capture" ctest --test-dir build-win64 --output-on-failure --repeat until-pass:2 -R '^windows$'
echo "-- unit tests under Wine done after $((SECONDS - started)) s"

# File mode: the same bytes as the native build.
build/qevplay "$work/native.wav" >/dev/null
(cd "$work" && timeout 600 "$wine" "$root/build-win64/qevplay.exe" windows.wav >file-mode.txt) ||
  fail "qevplay.exe failed in file mode"
grep -q "^Writing windows.wav\.\.\." "$work/file-mode.txt" || fail "file mode printed: $(cat "$work/file-mode.txt")"
cmp "$work/native.wav" "$work/windows.wav" || fail "qevplay.exe wrote other bytes than the native build"

# The tool: the same song file, and the same render at another rate, as the
# native tool's.
build/qev render "$work/builtin.qev" "$work/native-48k.wav" --sample-rate 48000 --max-blocks 200 >/dev/null
(cd "$work" && timeout 300 "$wine" "$root/build-win64/qev.exe" export-builtin windows.qev >qev.out 2>&1 &&
  timeout 300 "$wine" "$root/build-win64/qev.exe" render windows.qev windows-48k.wav --sample-rate 48000 \
    --max-blocks 200 >>qev.out 2>&1) || fail "qev.exe failed: $(cat "$work/qev.out")"
cmp "$work/builtin.qev" "$work/windows.qev" || fail "qev.exe exported another song file"
cmp "$work/native-48k.wav" "$work/windows-48k.wav" || fail "qev.exe rendered other bytes than the native tool"

# Device mode without a key (input at its end): the song plays to its last
# row. What reached the sound system is the file render, after the silence
# played before the song started, up to where the program stopped.
rm -f "$capture"
(cd "$work" && timeout 600 "$wine" "$root/build-win64/qevplay.exe" </dev/null >device.txt 2>device.err) ||
  fail "qevplay.exe failed in device mode: $(cat "$work/device.err")"
grep -q "^Song is now playing\." "$work/device.txt" || fail "device mode printed: $(cat "$work/device.txt")"
python3 - "$capture" "$work/native.wav" <<'EOF' || fail "the device did not play the song as rendered"
import sys

captured = open(sys.argv[1], "rb").read()
rendered = open(sys.argv[2], "rb").read()[44:]
SILENT = b"\0\0\0\0"

def skip_silence(data, i):
    while i + 4 <= len(data) and data[i:i + 4] == SILENT:
        i += 4
    return i

def first_difference(a, i, b, j, n):
    """Offset of the first differing byte of a[i:i+n] and b[j:j+n], or n."""
    step = 1 << 16
    k = 0
    while k < n:
        m = min(step, n - k)
        if a[i + k:i + k + m] != b[j + k:j + k + m]:
            if m <= 64:
                return k + next(x for x in range(m) if a[i + k + x] != b[j + k + x])
            step = max(m // 16, 64)
            continue
        k += m
    return n

# The sound system plays silence of its own before the song starts, whenever
# the queue it was given ran dry before the next buffer came (a device that
# plays at once is always ahead of the writer), and after the program stops.
# Leaving those gaps out, every captured frame is the render's next frame.
i = skip_silence(captured, 0)
j = skip_silence(rendered, 0)
end = len(captured) // 4 * 4
gaps = 0
while True:
    n = min(end - i, len(rendered) - j) // 4 * 4
    k = first_difference(captured, i, rendered, j, n) // 4 * 4
    i += k
    j += k
    if k == n:
        break
    if captured[i:i + 4] != SILENT:
        print(f"captured audio differs from the render at frame {j // 4} of the song", file=sys.stderr)
        sys.exit(1)
    i = skip_silence(captured, i)
    gaps += 1
if skip_silence(captured, i) < end:
    print("captured audio goes on after the render ends", file=sys.stderr)
    sys.exit(1)
second = 44100 * 4
# Playback stops when the rendering reaches the last row; what was still
# queued for the device is cut off.
if j < len(rendered) - 2 * second:
    print(f"only {j / second:.1f} s of {len(rendered) / second:.1f} s were played", file=sys.stderr)
    sys.exit(1)
print(f"-- device mode played {j / second:.1f} s as rendered, with {gaps} gaps of the sound system's silence")
EOF

# A key stops the playback at once.
printf x >"$work/key.txt"
rm -f "$capture"
(cd "$work" && timeout 120 "$wine" "$root/build-win64/qevplay.exe" <key.txt >key.out 2>&1) ||
  fail "qevplay.exe failed when a key was pressed: $(cat "$work/key.out")"
[ "$(stat -c %s "$capture" 2>/dev/null || echo 0)" -lt $((44100 * 4 * 10)) ] || fail "a key did not stop the playback"

# No usable device: one line on standard error and exit code 1, at once.
set +e
(cd "$work" && HOME="$work/no-device" timeout 120 "$wine" "$root/build-win64/qevplay.exe" </dev/null \
  >no-device.out 2>no-device.err)
rc=$?
set -e
[ "$rc" -eq 1 ] || fail "without a device qevplay.exe ended with $rc instead of 1"
[ "$(grep -c . "$work/no-device.err")" -eq 1 ] && grep -q "audio device" "$work/no-device.err" ||
  fail "without a device qevplay.exe said: $(cat "$work/no-device.err")"

echo "-- Windows stage passed in $((SECONDS - started)) s"
