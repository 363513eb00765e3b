#!/usr/bin/env bash
# Runs a fuzz target built by tools/fuzz/build.sh for a number of seconds.
#
# Usage: tools/fuzz/run.sh TARGET [SECONDS] [BUILD_DIR] [-- extra libFuzzer flags]
#
# The working corpus lives in BUILD_DIR/corpus/TARGET and grows from run to
# run. It is seeded from the target's seed program (when built), from
# tests/fuzz/corpus/TARGET and from tests/regressions/TARGET, so every input
# that once crashed is tried again first; a line "// fuzz-corpus: DIR..." in
# tests/fuzz/TARGET.cpp names further folders (relative to the source root)
# whose files join the corpus, so that targets can share their fixtures.
# Inputs that crash are written to BUILD_DIR/artifacts/TARGET/ and the script
# fails.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
target=${1:?usage: tools/fuzz/run.sh TARGET [SECONDS] [BUILD_DIR]}
seconds=${2:-60}
out=${3:-$root/build-fuzz}
shift $(( $# < 3 ? $# : 3 ))
[ "${1:-}" = "--" ] && shift
bin=$out/$target
[ -x "$bin" ] || { echo "build it first: tools/fuzz/build.sh $target" >&2; exit 2; }

corpus=$out/corpus/$target
artifacts=$out/artifacts/$target
mkdir -p "$corpus" "$artifacts"
if [ -x "$out/${target}_seeds" ]; then
  "$out/${target}_seeds" "$corpus"
fi
extra_dirs=("$root/tests/fuzz/corpus/$target" "$root/tests/regressions/$target")
if [ -f "$root/tests/fuzz/$target.cpp" ]; then
  for d in $(sed -n 's|^// fuzz-corpus:||p' "$root/tests/fuzz/$target.cpp" | head -n 1); do
    extra_dirs+=("$root/$d")
  done
fi
for extra in "${extra_dirs[@]}"; do
  if [ -d "$extra" ]; then
    find "$extra" -maxdepth 1 -type f -exec cp -f {} "$corpus/" \;
  fi
done

# Leak detection stays on; a slow input is reported after 25 s.
export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1:allocator_may_return_null=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
log=$out/$target.log
marker=$out/$target.started
touch "$marker"
set +e
"$bin" "$corpus" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2560 -max_len=65536 \
  -print_final_stats=1 -artifact_prefix="$artifacts/" "$@" >"$log" 2>&1
status=$?
set -e
tail -n 25 "$log"
found=$(find "$artifacts" -type f -newer "$marker" | head -n 20)
if [ $status -ne 0 ] || [ -n "$found" ]; then
  [ -z "$found" ] || printf '%s\n' "$found" >&2
  echo "fuzz target $target found a problem; inputs in $artifacts (log: $log)" >&2
  exit 1
fi
echo "fuzz target $target: no findings in $seconds s"
