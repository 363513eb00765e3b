#!/usr/bin/env bash
# The threaded tests under ThreadSanitizer: the audio output's writer, message
# and device threads against the host's calls, and players rendering side by
# side on their own threads. A data race fails the run.
set -euo pipefail
cd "$(dirname "$0")/../.."
tools/install-deps.sh
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQEV_SANITIZE=thread >/dev/null
cmake --build build-tsan -j "$jobs" --target test_output test_threads
TSAN_OPTIONS="halt_on_error=1 abort_on_error=1 second_deadlock_stack=1" \
  ctest --test-dir build-tsan --output-on-failure -R '^(output|threads)$'
# The C interface: a render thread against a thread that reads and changes
# the player, and a second player rendering beside them.
cmake --build build-tsan -j "$jobs" --target test_api
TSAN_OPTIONS="halt_on_error=1 abort_on_error=1 second_deadlock_stack=1" \
  build-tsan/tests/test_api --gtest_filter='ApiThreads.*'
