#!/usr/bin/env python3
"""Writes app/hot_functions.order: the code sections of the functions that
`qev render` runs, for the linker to place first in the programs, those that
more kinds of song run before the others.

  tools/hot_functions.py BUILD_DIR

BUILD_DIR holds a Release build's qev and tools/songgen. Each kind of dense
song from songgen and the built-in song are rendered for a few blocks under
callgrind, which names every function run in the program. A function that no
longer exists is passed over by the linker, and one missing from the list is
only placed further back: the list changes where code lies, never what it
does, and needs making again only when the render's functions have changed
much.
"""
import collections
import os
import re
import subprocess
import sys
import tempfile

KINDS = ["mixed", "sync-ring", "gated-square", "fm-wave", "lfo-heavy", "program-heavy", "busy", "multiplex-wave"]
BLOCKS = 3
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUT = os.path.join(ROOT, "app", "hot_functions.order")

NAME = re.compile(r"^(c?ob|c?fn)=\((\d+)\)(?: (.*))?$")


def functions_run(qev, song, work):
    """Mangled names of the functions in the program that a render runs."""
    out = os.path.join(work, "cg.out")
    subprocess.run(["valgrind", "--tool=callgrind", "--demangle=no", "--callgrind-out-file=" + out, qev, "render",
                    song, os.path.join(work, "out.wav"), "--max-blocks", str(BLOCKS)],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    objects, functions, names = {}, {}, set()
    current = None
    program = os.path.realpath(qev)
    # callgrind names each object and function once, then refers to it by
    # number: "ob=(3) /path" and later "ob=(3)".
    for line in open(out):
        m = NAME.match(line.rstrip("\n"))
        if not m:
            continue
        kind, number, name = m.groups()
        table = objects if kind.endswith("ob") else functions
        if name:
            table[number] = name
        if kind == "ob":
            current = objects.get(number)
        elif kind == "fn" and current == program:
            names.add(functions[number])
    return {n for n in names if re.match(r"^[A-Za-z_]", n)}


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    build = sys.argv[1]
    qev = os.path.join(build, "qev")
    songgen = os.path.join(build, "tools", "songgen")
    uses = collections.Counter()
    with tempfile.TemporaryDirectory() as work:
        songs = []
        for kind in KINDS:
            song = os.path.join(work, kind + ".qev")
            subprocess.run([songgen, "--kind", kind, "--channels", "8", "5", song], check=True,
                           stdout=subprocess.DEVNULL)
            songs.append(song)
        builtin = os.path.join(work, "builtin.qev")
        subprocess.run([qev, "export-builtin", builtin], check=True, stdout=subprocess.DEVNULL)
        songs.append(builtin)
        for song in songs:
            uses.update(functions_run(qev, song, work))
    order = sorted(uses, key=lambda n: (-uses[n], n))
    with open(OUT, "w") as f:
        for name in order:
            # Start-up code (main, static constructors) has sections of its own.
            f.write(".text.%s\n" % name)
            if name == "main" or name.startswith("_GLOBAL__sub_I_"):
                f.write(".text.startup.%s\n" % name)
    print("%d functions, %s" % (len(order), os.path.relpath(OUT, ROOT)))


if __name__ == "__main__":
    main()
