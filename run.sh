#!/usr/bin/env bash
# Builds qevplay and runs it: with OUT.wav it renders the built-in song into
# that file, without it plays the song through the sound device.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
"$here/tools/install-deps.sh"
cmake -S "$here" -B "$here/build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$here/build" -j "$(nproc 2>/dev/null || echo 2)" --target qevplay qev
exec "$here/build/qevplay" "$@"
