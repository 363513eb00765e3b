#!/usr/bin/env bash
# The bridges to other music software: MIDI files out of and into songs,
# checked with files that python3-mido reads and writes (tests/midi/py); the
# LV2 plug-in, installed into a temporary prefix, loaded by a lilv host
# (tests/lv2/host) and checked sample for sample against the C interface,
# and its bundle described by lv2info (and checked by lv2_validate where
# sord_validate is present).
set -euo pipefail
cd "$(dirname "$0")/../.."
tools/install-deps.sh python3-mido python3-pytest lv2-dev liblilv-dev lilv-utils
jobs=$(nproc 2>/dev/null || echo 2)
py=python3
[ -x /usr/bin/python3 ] && py=/usr/bin/python3  # the one Debian's packages serve

fail() {
  echo "bridge stage: $*" >&2
  exit 1
}

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$jobs"
QEV_BUILD=$(pwd)/build "$py" -m pytest -q -p no:cacheprovider tests/midi/py

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cmake --install build --prefix "$tmp/prefix" >/dev/null
bundle=$tmp/prefix/lib/lv2/qev.lv2
for f in manifest.ttl qev.ttl qev.so; do
  [ -e "$bundle/$f" ] || fail "the install lacks lib/lv2/qev.lv2/$f"
done
build/qev export-builtin "$tmp/song.qev"
build/plugins/lv2/lv2_host "$bundle" "$tmp/song.qev"
info=$(LV2_PATH=$tmp/prefix/lib/lv2 lv2info urn:qev:lv2:instrument)
for word in "qev instruments" "Symbol:      control" "Symbol:      out_left" "Symbol:      out_right" \
            "worker#interface" "state#interface"; do
  grep -qF "$word" <<<"$info" || fail "lv2info does not show '$word'"
done
if command -v lv2_validate >/dev/null && command -v sord_validate >/dev/null; then
  lv2_validate "$bundle/manifest.ttl" "$bundle/qev.ttl" 2>&1 | tee "$tmp/validate.txt" | tail -1
  grep -q "Found 0 errors" "$tmp/validate.txt" || fail "lv2_validate found errors"
fi
