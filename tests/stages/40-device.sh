#!/usr/bin/env bash
# Real-time playback of qevplay through ALSA on a machine without a sound card.
#
# 1. Capture: an ALSA "default" PCM of this stage's own writes whatever
#    qevplay plays into a file, over a device that plays at once. After the
#    silence that comes before the song starts, the captured audio must be the
#    file-mode WAV of the same song, sample for sample.
# 2. Real time: a sound server started here (a null sink at 44,100 Hz, 16-bit
#    stereo) plays at the pace of a real device. qevplay runs on a terminal of
#    its own; what the sink plays is recorded and must be the song's start for
#    as long as it played, a key press must stop it within a quarter of a
#    second, the terminal settings must be put back (after a key and after
#    SIGINT and SIGTERM), and the CPU time of device mode is measured over
#    five seconds of steady playback and may not exceed a tenth of one core
#    (it is about 1 to 2% of one, 2 to 3% on a machine busy with builds).
set -euo pipefail
cd "$(dirname "$0")/../.."
. tests/stages/lib/sound_server.sh
tools/install-deps.sh pulseaudio pulseaudio-utils libasound2-plugins

build=${QEV_BUILD_DIR:-build}
if [ ! -x "$build/qevplay" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" --target qevplay
fi
qevplay=$(cd "$build" && pwd)/qevplay

tmp=$(mktemp -d)
pulse_pid=
cleanup() {
  if [ -n "$pulse_pid" ]; then kill "$pulse_pid" 2>/dev/null || true; wait "$pulse_pid" 2>/dev/null || true; fi
  [ -n "${QEV_KEEP_TMP:-}" ] && echo "kept $tmp" || rm -rf "$tmp"
}
trap cleanup EXIT

"$qevplay" "$tmp/ref.wav" >/dev/null

# --- 1. Capture through ALSA -------------------------------------------------
cat >"$tmp/capture.conf" <<EOF
pcm.!default {
  type file
  slave.pcm { type null }
  file "$tmp/capture.raw"
  format "raw"
}
EOF
set +e
ALSA_CONFIG_PATH="$tmp/capture.conf" timeout 600 "$qevplay" </dev/null >"$tmp/capture.out" 2>"$tmp/capture.err"
rc=$?
set -e
if [ "$rc" -ne 0 ]; then
  echo "device mode into the capture PCM exited with $rc"; cat "$tmp/capture.err"; exit 1
fi
grep -q "Song is now playing." "$tmp/capture.out" || { echo "no playing message"; exit 1; }

python3 - "$tmp/ref.wav" "$tmp/capture.raw" <<'PY'
import sys
wav = open(sys.argv[1], "rb").read()
assert wav[:4] == b"RIFF" and wav[36:40] == b"data", "reference is not the expected WAV"
ref = wav[44:]
cap = open(sys.argv[2], "rb").read()
assert len(cap) % 4 == 0, "captured audio is not whole 16-bit stereo frames"

def first_sound(b):
    for i in range(0, len(b), 4):
        if b[i:i + 4] != b"\0\0\0\0":
            return i
    return len(b)

r = ref[first_sound(ref):]
c = cap[first_sound(cap):]
if not r:
    assert not c, "the song is silent but the device played sound"
    print("capture: silent song, silent device")
    sys.exit(0)
n = min(len(r), len(c))
if r[:n] != c[:n]:
    bad = next(i for i in range(0, n, 4) if r[i:i + 4] != c[i:i + 4])
    sys.exit("capture differs from the WAV at song frame %d" % (bad // 4))
# Device mode stops at the first position query at or past the last row, in
# 8,000-byte buffers, and cuts off up to four queued ones; the WAV stops at the
# end of the 32,768-byte block that reached that row.
short = len(r) - len(c)
limit = 32768 + 5 * 8000
if short > limit:
    sys.exit("capture ends %d bytes before the WAV's song (at most %d allowed)" % (short, limit))
print("capture: %.2f s of song identical to the WAV (%.2f s in the WAV)" % (n / 176400, len(r) / 176400))
PY

# A device that cannot be opened: one line on standard error, exit code 1.
printf 'pcm.!default { type hw card 63 }\n' >"$tmp/missing.conf"
set +e
ALSA_CONFIG_PATH="$tmp/missing.conf" timeout 60 "$qevplay" </dev/null >/dev/null 2>"$tmp/missing.err"
rc=$?
set -e
if [ "$rc" -ne 1 ] || [ "$(wc -l <"$tmp/missing.err")" -ne 1 ] || ! grep -q "audio device" "$tmp/missing.err"; then
  echo "a missing device gave exit code $rc and:"; cat "$tmp/missing.err"; exit 1
fi
echo "missing device: $(cat "$tmp/missing.err")"

# --- 2. Real time through a sound server --------------------------------------
start_sound_server "$tmp"

python3 - "$qevplay" "$tmp" "$sock" <<'PY'
import os, pty, signal, subprocess, sys, termios, time

qevplay, tmp, sock = sys.argv[1], sys.argv[2], sys.argv[3]
env = dict(os.environ, ALSA_CONFIG_PATH=os.path.join(tmp, "pulse.conf"))
ref = open(os.path.join(tmp, "ref.wav"), "rb").read()[44:]
song_seconds = len(ref) / 176400
failures = []

def fail(msg):
    print("FAIL:", msg)
    failures.append(msg)

def cpu_seconds(pid):
    fields = open("/proc/%d/stat" % pid).read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

def start_recording(path):
    rec = subprocess.Popen(["parec", "--server=unix:" + sock, "--device=qevsink.monitor", "--rate=44100",
                            "--format=s16le", "--channels=2", "--raw", "--latency-msec=20"],
                           stdout=open(path, "wb"), stderr=subprocess.DEVNULL)
    deadline = time.time() + 10
    while os.path.getsize(path) == 0 and time.time() < deadline:
        time.sleep(0.02)
    return rec

class Run:
    """qevplay on a terminal of its own, its output drained as it comes."""
    def __init__(self):
        self.master, self.slave = pty.openpty()
        self.before = termios.tcgetattr(self.slave)
        self.proc = subprocess.Popen([qevplay], stdin=self.slave, stdout=self.slave, stderr=self.slave,
                                     env=env, start_new_session=True)
        self.text = b""
        self.t_message = None

    def pump(self):
        import select
        while select.select([self.master], [], [], 0)[0]:
            try:
                data = os.read(self.master, 4096)
            except OSError:
                return
            if not data:
                return
            self.text += data
            if self.t_message is None and b"Any key to stop playing." in self.text:
                self.t_message = time.time()

    def wait_message(self, timeout=10):
        deadline = time.time() + timeout
        while self.t_message is None and time.time() < deadline and self.proc.poll() is None:
            self.pump()
            time.sleep(0.002)
        return self.t_message is not None

    def wait_exit(self, timeout):
        deadline = time.time() + timeout
        while self.proc.poll() is None and time.time() < deadline:
            self.pump()
            time.sleep(0.002)
        self.pump()
        return self.proc.poll()

    def terminal_raw(self):
        lflag = termios.tcgetattr(self.slave)[3]
        return (lflag & termios.ICANON) == 0 and (lflag & termios.ECHO) == 0

    def terminal_restored(self):
        return termios.tcgetattr(self.slave) == self.before

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        os.close(self.master)
        os.close(self.slave)

# A key press after a few seconds, or the song's own end when it is shorter.
play_for = 6.0
by_key = song_seconds >= play_for + 1.0
rec_path = os.path.join(tmp, "heard.raw")
rec = start_recording(rec_path)
played = None
run = Run()
if not run.wait_message():
    fail("no playing message: %r" % run.text)
else:
    t0 = run.t_message
    time.sleep(0.5)
    if not run.terminal_raw():
        fail("the terminal is not in non-canonical no-echo mode while playing")
    # Steady playback: the device and the sound server's stream have started.
    time.sleep(0.5)
    c0, w0 = cpu_seconds(run.proc.pid), time.time()
    if by_key:
        time.sleep(max(0.0, t0 + play_for - time.time()))
        c1, w1 = cpu_seconds(run.proc.pid), time.time()
        if run.proc.poll() is not None:
            fail("playback ended before the key press")
        t_key = time.time()
        os.write(run.master, b"q")
        code = run.wait_exit(5)
        stop_latency = time.time() - t_key
        print("key press to exit: %.3f s" % stop_latency)
        if stop_latency > 0.25:
            fail("playback took %.3f s to stop after a key press" % stop_latency)
        played = t_key - t0
    else:
        code = run.wait_exit(song_seconds + 10)
        c1, w1 = cpu_seconds(run.proc.pid) if run.proc.poll() is None else c0, time.time()
        played = time.time() - t0
        print("song of %.2f s ended after %.2f s" % (song_seconds, played))
        if not (song_seconds - 0.8 <= played <= song_seconds + 0.5):
            fail("a song of %.2f s played for %.2f s" % (song_seconds, played))
    if code != 0:
        fail("exit code %r: %r" % (code, run.text))
    if not run.terminal_restored():
        fail("terminal settings not restored after playback")
    if by_key and w1 - w0 > 1.0:
        share = (c1 - c0) / (w1 - w0)
        print("device mode CPU: %.1f%% of one core over %.1f s" % (100 * share, w1 - w0))
        if share > 0.10:
            fail("device mode uses %.1f%% of a core" % (100 * share))
run.close()
time.sleep(0.3)
rec.terminate()
rec.wait()

# What the sink played is the song's start, whole, for as long as it played.
heard = open(rec_path, "rb").read() if played is not None else b""
played = played or 0.0
heard = heard[: len(heard) - len(heard) % 4]
first = next((i for i in range(0, len(heard), 4) if heard[i:i + 4] != b"\0\0\0\0"), None)
if first is None:
    if any(ref[: int(played * 176400)]):
        fail("the sink heard nothing")
else:
    # The recording may have started after the song: find where it is.
    probe = heard[first:first + 1024]
    at = ref.find(probe)
    while at >= 0 and (at - first) % 4 != 0:
        at = ref.find(probe, at + 1)
    if at < 0:
        fail("the sink played something that is not the song")
    else:
        offset = at - first
        n = first
        while n < len(heard) and offset + n < len(ref) and heard[n:n + 4] == ref[offset + n:offset + n + 4]:
            n += 4
        rest = heard[n:]
        heard_until = (offset + n) / 176400
        print("sink played the song whole up to %.2f s after %.2f s of playback" % (heard_until, played))
        if any(rest) and offset + n < len(ref):
            fail("the sink's audio departs from the song at %.3f s" % heard_until)
        # The song starts a moment before its message, and the server takes
        # a moment to start playing; what is queued when playback stops (up to
        # four buffers and the server's latency) is never heard.
        if heard_until > played + 0.15 or heard_until < played - 0.5:
            fail("%.2f s of song heard in %.2f s of playback" % (heard_until, played))

# Signals stop playback too, and the terminal is put back.
for signo in (signal.SIGINT, signal.SIGTERM):
    run = Run()
    if run.wait_message():
        time.sleep(0.5)
        run.proc.send_signal(signo)
        code = run.wait_exit(5)
        if code is None:
            fail("signal %d did not end playback" % signo)
        elif code not in (128 + signo, -signo):
            fail("signal %d: exit code %r" % (signo, code))
        if not run.terminal_restored():
            fail("terminal settings not restored after signal %d" % signo)
    else:
        fail("no playing message: %r" % run.text)
    run.close()

sys.exit(1 if failures else 0)
PY
echo "device stage passed"
