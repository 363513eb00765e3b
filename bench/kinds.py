#!/usr/bin/env python3
"""Per kind of dense song, at 8 and 32 channels: callgrind's instructions per
rendered frame (the difference between a short and a longer render, so that
loading and start-up do not count), the factor over real time from processor
time, and the maximum resident set of the render. With --before QEV, the same
songs rendered by another build's qev as well, side by side.

  kinds.py QEV SONGGEN [--before QEV] [--no-callgrind]
"""
import os
import subprocess
import sys
import tempfile

KINDS = ["mixed", "sync-ring", "gated-square", "fm-wave", "lfo-heavy", "program-heavy", "busy", "multiplex-wave"]
CHANNELS = [8, 32]
SEED = 5
SHORT, LONG = 2, 6          # blocks of 8192 frames rendered under callgrind
TIMED = 48                  # blocks rendered for the real-time factor
RATE = 44100
# A render stops where the song ends; the dense songs are shorter than the
# longest render here, so they go round their loop instead.
GO_ROUND = ["--repeat", "1000"]


def frames_of(wav):
    return (os.path.getsize(wav) - 44) // 4


def instructions(qev, song, blocks, work):
    out = os.path.join(work, "cg.out")
    wav = os.path.join(work, "cg.wav")
    subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out, qev, "render", song, wav,
                    "--max-blocks", str(blocks), *GO_ROUND], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    total = None
    for line in open(out):
        if line.startswith("summary:") or line.startswith("totals:"):
            total = int(line.split()[1])
    return total, frames_of(wav)


def per_frame(qev, song, work):
    i0, f0 = instructions(qev, song, SHORT, work)
    i1, f1 = instructions(qev, song, LONG, work)
    return (i1 - i0) / max(1, f1 - f0)


def timed(qev, song, work):
    """Factor over real time and the maximum resident set (kB) of one render."""
    wav = os.path.join(work, "t.wav")
    stats = os.path.join(work, "time.txt")
    # /usr/bin/time reports the render's own resident set (a forked child of
    # this interpreter would count the interpreter's pages as well).
    subprocess.run(["/usr/bin/time", "-o", stats, "-f", "%U %S %M", qev, "render", song, wav,
                    "--max-blocks", str(TIMED), *GO_ROUND], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    user, system, kb = open(stats).read().split()[-3:]
    seconds = float(user) + float(system)
    return frames_of(wav) / RATE / max(seconds, 0.005), int(kb)


def main():
    args = sys.argv[1:]
    callgrind = "--no-callgrind" not in args
    args = [a for a in args if a != "--no-callgrind"]
    before = None
    if "--before" in args:
        i = args.index("--before")
        before = args[i + 1]
        del args[i:i + 2]
    qev, songgen = args
    builds = [("before", before)] if before else []
    builds.append(("after" if before else "now", qev))
    with tempfile.TemporaryDirectory() as work:
        head = "%-14s %3s" % ("kind", "ch")
        for name, _ in builds:
            if callgrind:
                head += " %12s" % ("instr/fr " + name)
            head += " %10s %9s" % ("xRT " + name, "kB " + name)
        if before and callgrind:
            head += " %8s" % "speedup"
        print(head)
        for kind in KINDS:
            for ch in CHANNELS:
                song = os.path.join(work, "%s-%d.qev" % (kind, ch))
                subprocess.run([songgen, "--kind", kind, "--channels", str(ch), str(SEED), song], check=True)
                row = "%-14s %3d" % (kind, ch)
                ipf = []
                for _, exe in builds:
                    if callgrind:
                        ipf.append(per_frame(exe, song, work))
                        row += " %12.0f" % ipf[-1]
                    x, kb = timed(exe, song, work)
                    row += " %10.1f %9d" % (x, kb)
                if before and callgrind:
                    row += " %7.2fx" % (ipf[0] / ipf[-1])
                print(row, flush=True)


if __name__ == "__main__":
    main()
