#!/usr/bin/env bash
# Real-time playback while every core is busy.
#
# A sound server of this stage's own (a null sink at 44,100 Hz, 16-bit stereo)
# plays at the pace of a real device. While one busy loop per core runs at
# normal priority, `qev play` plays a dense generated song of about 30 s to
# its end, and what the sink plays is recorded.
#
# Two counts of what went wrong, printed whatever they are:
#  - the underruns the ALSA backend recovered from, as `qev play` reports
#    them at the end (the PulseAudio plugin reports a drained stream as an
#    underrun, since its handle_underrun option is on by default);
#  - the gaps heard: places where the recording has silence that the song
#    has not, found by lining the recording up with the file render of the
#    song. This count does not depend on what the plugin tells.
# The stage fails only when playback does not go on to the end: a failed
# exit, a recording that is not the song, or one that stops early.
set -euo pipefail
cd "$(dirname "$0")/../.."
. tests/stages/lib/sound_server.sh
tools/install-deps.sh pulseaudio pulseaudio-utils libasound2-plugins procps

build=${QEV_BUILD_DIR:-build}
if [ ! -x "$build/qev" ] || [ ! -x "$build/tools/songgen" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" --target qev songgen
fi
qev=$(cd "$build" && pwd)/qev
songgen=$(cd "$build" && pwd)/tools/songgen

tmp=$(mktemp -d)
pulse_pid=
busy_pids=()
rc=0
cleanup() {
  for pid in "${busy_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${busy_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  if [ -n "$pulse_pid" ]; then kill "$pulse_pid" 2>/dev/null || true; wait "$pulse_pid" 2>/dev/null || true; fi
  [ -n "${QEV_KEEP_TMP:-}" ] && echo "kept $tmp" || rm -rf "$tmp"
}
trap cleanup EXIT

# Sixteen busy channels; three more times round its loop make about 32 s.
"$songgen" --kind busy --channels 16 9 "$tmp/song.qev" >/dev/null
"$qev" render "$tmp/song.qev" "$tmp/ref.wav" --repeat 3 >/dev/null

# Lines what the sink played up with the song: the gaps of silence it has
# that the song has not, and how far into the song it got.
cat >"$tmp/gaps.py" <<'PY'
import sys

wav = open(sys.argv[1], "rb").read()
assert wav[:4] == b"RIFF" and wav[36:40] == b"data", "reference is not the expected WAV"
ref = wav[44:]
heard = open(sys.argv[2], "rb").read()
heard = heard[: len(heard) - len(heard) % 4]
FRAME = 4
RATE = 176400  # bytes per second

def first_sound(b, start=0):
    for i in range(start - start % FRAME, len(b), FRAME):
        if b[i:i + FRAME] != b"\0\0\0\0":
            return i
    return None

def first_difference(a, i, b, j):
    """The first frame from which a[i:] and b[j:] differ, as an offset."""
    step = 1 << 16
    n = 0
    while i + n < len(a) and j + n < len(b):
        k = min(step, len(a) - i - n, len(b) - j - n)
        if a[i + n:i + n + k] == b[j + n:j + n + k]:
            n += k
            continue
        lo, hi = n, n + k
        while hi - lo > FRAME:
            mid = lo + (hi - lo) // 2 // FRAME * FRAME
            if a[i + lo:i + mid] == b[j + lo:j + mid]:
                lo = mid
            else:
                hi = mid
        return lo
    return n

def find_aligned(hay, probe, start, end):
    at = hay.find(probe, max(0, start), end)
    while at >= 0 and at % FRAME != 0:
        at = hay.find(probe, at + 1, end)
    return at

start = first_sound(heard)
if start is None:
    sys.exit("the sink heard nothing")
PROBE = 2048
r = find_aligned(ref, heard[start:start + PROBE], 0, len(ref))
if r < 0:
    sys.exit("the sink played something that is not the song")
h = start
gaps = []   # (song time, seconds of silence heard that the song has not)
lost = []   # (song time, seconds of the song the recording lacks)
while True:
    n = first_difference(heard, h, ref, r)
    h += n
    r += n
    if h >= len(heard) or r >= len(ref):
        break
    # Departure: find where the song picks up again after it.
    h2 = first_sound(heard, h)
    if h2 is None or len(heard) - h2 < PROBE:
        break  # silence to the end of the recording: playback stopped here
    r2 = find_aligned(ref, heard[h2:h2 + PROBE], r - RATE, min(len(ref), r + 10 * RATE))
    if r2 < 0:
        sys.exit("the sink's audio departs from the song at %.3f s" % (r / RATE))
    inserted = (h2 - h) - (r2 - r)
    if inserted > 0:
        gaps.append((r / RATE, inserted / RATE))
    elif inserted < 0:
        lost.append((r / RATE, -inserted / RATE))
    h, r = h2, r2
heard_until = r / RATE
song = len(ref) / RATE
label = sys.argv[3]
print("gaps heard %s: %d (%.0f ms of silence in all)" % (label, len(gaps), 1000 * sum(g for _, g in gaps)))
for at, g in gaps[:10]:
    print("  gap of %.0f ms at %.2f s" % (1000 * g, at))
if lost:
    print("audio missing from the recording: %d places (%.0f ms)" % (len(lost), 1000 * sum(g for _, g in lost)))
print("sink played the song up to %.2f s of %.2f s" % (heard_until, song))
# `qev play` stops at the first position query on its last row; the render
# goes on to the end of that block, and what is queued at the stop is never
# heard.
if heard_until < song - 1.5:
    sys.exit("playback stopped %.2f s before the song's end" % (song - heard_until))
PY

start_sound_server "$tmp"

# Plays a song through the server while the sink's audio is recorded.
# Usage: play_recorded NAME SONG [qev play options]; with STOP_AT set, the
# whole process is stopped that many seconds in, for STOP_FOR seconds.
# Leaves NAME.raw (what the sink played) and NAME.err, and the exit code in rc.
play_recorded() {
  local name=$1 song=$2
  shift 2
  parec --server="unix:$sock" --device=qevsink.monitor --rate=44100 --format=s16le --channels=2 --raw \
    --latency-msec=20 >"$tmp/$name.raw" 2>/dev/null &
  local rec_pid=$!
  for _ in $(seq 100); do [ -s "$tmp/$name.raw" ] && break; sleep 0.05; done
  set +e
  # The settings of the user running the stage (a volume) stay out of it.
  ALSA_CONFIG_PATH="$tmp/pulse.conf" XDG_CONFIG_HOME="$tmp/config" timeout 120 "$qev" play "$song" --quiet "$@" </dev/null >/dev/null \
    2>"$tmp/$name.err" &
  local play_pid=$!
  if [ -n "${STOP_AT:-}" ]; then
    sleep "$STOP_AT"
    local player
    player=$(pgrep -P "$play_pid" || true)  # qev, under timeout
    if [ -z "$player" ]; then echo "qev play ($name) ended too soon"; exit 1; fi
    kill -STOP "$player"
    sleep "$STOP_FOR"
    kill -CONT "$player"
  fi
  wait "$play_pid"
  rc=$?
  set -e
  sleep 0.3
  kill "$rec_pid" 2>/dev/null || true
  wait "$rec_pid" 2>/dev/null || true
  if [ "$rc" -ne 0 ]; then
    echo "qev play ($name) exited with $rc:"; cat "$tmp/$name.err"; exit 1
  fi
  if grep -v "underrun" "$tmp/$name.err" | grep -q .; then
    echo "qev play ($name) said more than the underruns:"; cat "$tmp/$name.err"; exit 1
  fi
}

# The count the program reports, 0 without the warning.
reported_underruns() {
  local n
  n=$(sed -n 's/^qev: warning: \([0-9]*\) underruns\{0,1\} during playback.*/\1/p' "$1")
  echo "${n:-0}"
}

# 1. Every core busy.
cores=$(nproc 2>/dev/null || echo 2)
[ "$cores" -ge 2 ] || cores=2
for _ in $(seq "$cores"); do
  sh -c 'while :; do :; done' &
  busy_pids+=($!)
done
play_recorded loaded "$tmp/song.qev" --repeat 3
for pid in "${busy_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
for pid in "${busy_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
busy_pids=()
echo "underruns under load: $(reported_underruns "$tmp/loaded.err")"
python3 "$tmp/gaps.py" "$tmp/ref.wav" "$tmp/loaded.raw" "under load"

# 2. Both counts see a real underrun: the player is stopped for half a second
# in the middle of a short song, and must go on from where it was.
"$songgen" --kind busy --channels 16 13 "$tmp/short.qev" >/dev/null
"$qev" render "$tmp/short.qev" "$tmp/short.wav" >/dev/null
STOP_AT=2 STOP_FOR=0.5 play_recorded stopped "$tmp/short.qev"
forced=$(reported_underruns "$tmp/stopped.err")
echo "underruns after a stop of 0.5 s: $forced"
python3 "$tmp/gaps.py" "$tmp/short.wav" "$tmp/stopped.raw" "after the stop" >"$tmp/stopped.txt" || {
  cat "$tmp/stopped.txt"; exit 1; }
cat "$tmp/stopped.txt"
if [ "$forced" -lt 1 ]; then echo "the stop gave no underrun"; exit 1; fi
grep -q "^gaps heard after the stop: [1-9]" "$tmp/stopped.txt" || { echo "the stop left no gap"; exit 1; }
echo "load stage passed"
