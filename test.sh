#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the Release build,
# the same tests under AddressSanitizer and UndefinedBehaviorSanitizer, and
# the further stages in tests/stages/ in order.
set -euo pipefail
cd "$(dirname "$0")"
tools/install-deps.sh
jobs=$(nproc 2>/dev/null || echo 2)

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQEV_SANITIZE=address,undefined >/dev/null
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs"

for stage in tests/stages/*.sh; do
  [ -e "$stage" ] || continue
  echo "== ${stage#tests/stages/} (at $((SECONDS / 60)) min)"
  bash "$stage"
done
echo "All tests passed in $((SECONDS / 60)) min."
