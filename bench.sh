#!/usr/bin/env bash
# Builds the benchmarks (Release, in build-bench/), runs them and prints one
# table: benchmark, ns per frame and the factor over real time at 44,100 Hz,
# from processor time.
#   ./bench.sh                         every benchmark
#   ./bench.sh --benchmark_filter=Mix  arguments go to the benchmark program
#   ./bench.sh --callgrind             also counts the instructions per frame
#                                      of qevplay rendering the built-in song
#   ./bench.sh --kinds [--before QEV]  instead, a table per kind of dense song
#                                      from songgen at 8 and 32 channels:
#                                      instructions per frame, factor over real
#                                      time and resident memory, beside those of
#                                      another build's qev program if given
#   ./bench.sh --web [--before DIST]   instead, the WebAssembly build (web/dist,
#                                      rebuilt) beside the native one: size,
#                                      start-up and processor time of renders
#                                      in Node per kind, beside those of
#                                      another web build's DIST folder if
#                                      given; then the share of the audio
#                                      thread's budget the page's worklet
#                                      uses in headless Chromium
set -euo pipefail
cd "$(dirname "$0")"

callgrind=0
kinds=0
web=0
before=()
args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --callgrind) callgrind=1 ;;
    --kinds) kinds=1 ;;
    --web) web=1 ;;
    --before) before=(--before "$(realpath "$2")"); shift ;;
    *) args+=("$1") ;;
  esac
  shift
done

extra=(libbenchmark-dev)
[ "$callgrind" = 1 ] || [ "$kinds" = 1 ] && extra+=(valgrind)
[ "$kinds" = 1 ] && extra+=(time)
tools/install-deps.sh "${extra[@]}"

if [ "$web" = 1 ]; then
  tools/install-deps.sh emscripten nodejs chromium chromium-driver python3-selenium
  dir=build-bench
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQEV_SANITIZE= -DQEV_BENCH=ON -DQEV_TESTS=OFF >/dev/null
  if ! cmake --build "$dir" -j "$(nproc 2>/dev/null || echo 2)" --target qev songgen qevsong >"$dir/build.log" 2>&1; then
    cat "$dir/build.log"
    exit 1
  fi
  QEV_BUILD_DIR="$dir" web/build.sh >"$dir/web-build.log" 2>&1 || { cat "$dir/web-build.log"; exit 1; }
  python3 bench/web.py "$dir/qev" "$dir/tools/songgen" web/dist ${before[@]+"${before[@]}"}
  echo
  # Debian's Selenium lives with Debian's Python.
  exec /usr/bin/python3 bench/web_budget.py web/dist "$dir/tools/songgen"
fi

if [ "$kinds" = 1 ]; then
  dir=build-bench
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQEV_SANITIZE= -DQEV_BENCH=ON -DQEV_TESTS=OFF >/dev/null
  if ! cmake --build "$dir" -j "$(nproc 2>/dev/null || echo 2)" --target qev songgen >"$dir/build.log" 2>&1; then
    cat "$dir/build.log"
    exit 1
  fi
  exec python3 bench/kinds.py "$dir/qev" "$dir/tools/songgen" ${before[@]+"${before[@]}"}
fi

dir=build-bench
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQEV_SANITIZE= -DQEV_BENCH=ON -DQEV_TESTS=OFF >/dev/null
targets=(qevbench)
[ "$callgrind" = 1 ] && targets+=(qevplay)
if ! cmake --build "$dir" -j "$(nproc 2>/dev/null || echo 2)" --target "${targets[@]}" >"$dir/build.log" 2>&1; then
  cat "$dir/build.log"
  exit 1
fi

"$dir/bench/qevbench" --benchmark_out="$dir/bench.json" --benchmark_out_format=json \
  ${args[@]+"${args[@]}"} >"$dir/bench.txt" 2>&1

python3 - "$dir/bench.json" <<'PY'
import json, sys
runs = json.load(open(sys.argv[1]))["benchmarks"]
rows = []
for r in runs:
    if r.get("run_type") == "aggregate" and r.get("aggregate_name") != "mean":
        continue
    ips = r.get("items_per_second")
    if not ips:
        continue
    name = r["name"] + (" " + r["label"] if r.get("label") else "")
    rows.append((name, 1e9 / ips, ips / 44100.0))
w = max([len(n) for n, _, _ in rows] + [9])
print(f"{'benchmark':<{w}}  {'ns/frame':>12}  {'x real time':>12}")
for n, ns, x in rows:
    print(f"{n:<{w}}  {ns:>12.2f}  {x:>12.1f}")
PY

if [ "$callgrind" = 1 ]; then
  out="$dir/callgrind"
  mkdir -p "$out"
  valgrind --tool=callgrind --callgrind-out-file="$out/callgrind.out" "$dir/qevplay" "$out/song.wav" \
    >"$out/qevplay.txt" 2>"$out/valgrind.txt"
  python3 - "$out/callgrind.out" "$out/song.wav" <<'PY'
import os, sys
total = None
for line in open(sys.argv[1]):
    if line.startswith("summary:") or line.startswith("totals:"):
        total = int(line.split()[1])
frames = (os.path.getsize(sys.argv[2]) - 44) // 4
print(f"qevplay built-in song: {frames} frames, {total} instructions, {total / frames:.0f} per frame")
PY
fi
