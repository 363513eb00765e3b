#!/usr/bin/env bash
# Fuzzes the whole player for about a minute with clang's libFuzzer under
# AddressSanitizer and UndefinedBehaviorSanitizer: one target plays its input
# as a song from row 0, another stops and plays it again from another row
# with settings taken from its last bytes, and the third drives the public C
# interface (renders in random chunks, seeks, pauses, repeats, replays). Fails on any crash, sanitizer
# report, leak, time-out or broken player promise; the failing input is kept
# under build-fuzz-player/artifacts/ (add it to tests/regressions/player/ with
# a name that says what it does, and fix the cause).
set -euo pipefail
cd "$(dirname "$0")/../.."
tools/install-deps.sh clang libclang-rt-14-dev
seconds=${QEV_FUZZ_SECONDS:-60}
for target in player_play player_restart api; do
  tools/fuzz/build.sh "$target" build-fuzz-player
done
for target in player_play player_restart api; do
  # A render that takes seconds is a finding too: a song must never stall it.
  tools/fuzz/run.sh "$target" $((seconds / 3)) build-fuzz-player -- -timeout=10
done
