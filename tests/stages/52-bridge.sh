#!/usr/bin/env bash
# The bridges to other music software: MIDI files out of and into songs,
# checked with files that python3-mido reads and writes (tests/midi/py).
set -euo pipefail
cd "$(dirname "$0")/../.."
tools/install-deps.sh python3-mido python3-pytest
jobs=$(nproc 2>/dev/null || echo 2)
py=python3
[ -x /usr/bin/python3 ] && py=/usr/bin/python3  # the one Debian's packages serve

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$jobs" --target qev songgen note_frames
QEV_BUILD=$(pwd)/build "$py" -m pytest -q -p no:cacheprovider tests/midi/py
