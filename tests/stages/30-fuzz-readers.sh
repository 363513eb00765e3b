#!/usr/bin/env bash
# Fuzzes the song, instrument and effect-settings readers and the packed wave
# codec for about a minute, and the song text reader for about 20 s, with
# clang's libFuzzer under AddressSanitizer and UndefinedBehaviorSanitizer.
# Fails on any crash, sanitizer report, leak, time-out or broken reader
# promise; the failing input is kept under build-fuzz/artifacts/TARGET/ (add
# it to tests/regressions/TARGET/).
set -euo pipefail
cd "$(dirname "$0")/../.."
tools/install-deps.sh clang libclang-rt-14-dev
tools/fuzz/build.sh readers
tools/fuzz/run.sh readers "${QEV_FUZZ_SECONDS:-60}"
tools/fuzz/build.sh song_text
tools/fuzz/run.sh song_text "${QEV_FUZZ_TEXT_SECONDS:-20}"
