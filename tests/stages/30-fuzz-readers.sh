#!/usr/bin/env bash
# Fuzzes the song, instrument and effect-settings readers and the packed wave
# codec for about a minute with clang's libFuzzer under AddressSanitizer and
# UndefinedBehaviorSanitizer. Fails on any crash, sanitizer report, leak,
# time-out or broken reader promise; the failing input is kept under
# build-fuzz/artifacts/readers/ (add it to tests/regressions/readers/).
set -euo pipefail
cd "$(dirname "$0")/../.."
tools/install-deps.sh clang libclang-rt-14-dev
tools/fuzz/build.sh readers
tools/fuzz/run.sh readers "${QEV_FUZZ_SECONDS:-60}"
