#!/usr/bin/env python3
"""The WebAssembly build beside the native one: the size of qev.wasm (and
gzipped), the module's start in Node, and per song (the built-in song whole,
each kind of dense song from songgen at 8 and 32 channels for 48 blocks) the
processor time of the native render and of the render inside one Node
process once the module is compiled and optimized, and their ratio. With --before
DIST, another web build's figures beside them.

  web.py QEV SONGGEN DIST [--before DIST]
"""
import gzip
import json
import os
import resource
import subprocess
import sys
import tempfile

from kinds import CHANNELS, GO_ROUND, KINDS, SEED

BLOCKS = 48
RUNS = 3
HERE = os.path.dirname(os.path.abspath(__file__))


def cpu_of(cmd):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return after.ru_utime + after.ru_stime - before.ru_utime - before.ru_stime


def native(qev, song, blocks, work):
    """Frames and processor time of `qev render` (round the loop for blocks
    blocks, or the song once for 0) less that of a render of no blocks with
    the same repeats (the start-up, the loading and the length walk over
    every repeat asked for), best of RUNS."""
    wav = os.path.join(work, "n.wav")
    repeat = GO_ROUND if blocks else []
    start = min(cpu_of([qev, "render", song, wav, "--max-blocks", "0"] + repeat) for _ in range(RUNS))
    limit = ["--max-blocks", str(blocks)] + repeat if blocks else []
    total = min(cpu_of([qev, "render", song, wav] + limit) for _ in range(RUNS))
    return (os.path.getsize(wav) - 44) // 4, max(total - start, 1e-3)


def node(dist, songs, blocks, flags=()):
    out = subprocess.run(["node", *flags, os.path.join(HERE, "web.mjs"), dist, str(blocks), str(RUNS)] + songs,
                         check=True, stdout=subprocess.PIPE, text=True).stdout
    return json.loads(out)


# The renders with every function of the engine optimized from its first call
# (the warm-up render), as the browser and Node run them once their optimizing
# compiler has caught up (web.mjs says why); the module's start as it is.
STEADY = ["--no-liftoff"]


def describe(name, dist, start):
    wasm = open(os.path.join(dist, "qev.wasm"), "rb").read()
    print("%-6s qev.wasm %d bytes, %d gzipped; module start in Node %.0f ms (%.0f ms processor time)"
          % (name, len(wasm), len(gzip.compress(wasm, 9)), start["start_ms"], start["start_cpu_s"] * 1000))


def main():
    args = sys.argv[1:]
    before = None
    if "--before" in args:
        i = args.index("--before")
        before = args[i + 1]
        del args[i:i + 2]
    qev, songgen, dist = args
    dists = ([("before", before)] if before else []) + [("after" if before else "now", dist)]
    with tempfile.TemporaryDirectory() as work:
        builtin = os.path.join(work, "builtin.qev")
        subprocess.run([qev, "export-builtin", builtin], check=True, stdout=subprocess.DEVNULL)
        songs = []
        for kind in KINDS:
            for ch in CHANNELS:
                song = os.path.join(work, "%s-%d.qev" % (kind, ch))
                subprocess.run([songgen, "--kind", kind, "--channels", str(ch), str(SEED), song], check=True)
                songs.append((kind, ch, song))
        results = {}
        for name, d in dists:
            describe(name, d, node(d, [], 0))
            whole = node(d, [builtin], 0, STEADY)
            dense = node(d, [s for _, _, s in songs], BLOCKS, STEADY)
            results[name] = [whole["songs"][0]] + dense["songs"]
        # Processor time per second of audio, so that songs that end early
        # compare all the same.
        head = "%-14s %3s %9s" % ("song", "ch", "native")
        for name, _ in dists:
            head += " %11s %8s" % ("node " + name, "x " + name)
        print(head)
        rows = [("built-in", 0, builtin, 0)] + [(k, c, s, BLOCKS) for k, c, s in songs]
        for i, (label, ch, song, blocks) in enumerate(rows):
            frames, seconds = native(qev, song, blocks, work)
            n = seconds * 44100 / frames
            row = "%-14s %3s %9.4f" % (label, ch or "", n)
            for name, _ in dists:
                r = results[name][i]
                t = r["cpu_s"] * 44100 / r["frames"]
                row += " %11.4f %7.2fx" % (t, t / n)
            print(row, flush=True)


if __name__ == "__main__":
    main()
