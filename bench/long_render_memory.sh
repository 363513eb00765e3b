#!/usr/bin/env bash
# Peak resident memory of a long render against a short one: the built-in
# song for about ten hours (--repeat 312) and for one minute, through
# `qev render` to a pipe and through the C interface (the Python module over
# libqev, rendering chunk after chunk and dropping them). A render streams:
# the long one should hold no more than the short one, within 1 MB.
#   bench/long_render_memory.sh [BUILD_DIR]   (default build; takes minutes)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
qev=$build/qev
[ -x "$qev" ] || { echo "no $qev: build the qev target first" >&2; exit 1; }
tools/install-deps.sh time >/dev/null
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$qev" export-builtin "$tmp/builtin.qev" >/dev/null

peak_kb() {  # command...: the command's maximum resident set, in kB
  /usr/bin/time -f '%M' -o "$tmp/rss" "$@" >/dev/null
  cat "$tmp/rss"
}

pipe() {  # extra options for qev render
  peak_kb bash -c "'$qev' render '$tmp/builtin.qev' -o - --type raw $* | cat >/dev/null"
}
c_interface() {  # repeats, seconds (0: to the end)
  peak_kb env QEV_LIBRARY="$build/libqev.so" PYTHONPATH=python python3 - "$tmp/builtin.qev" "$1" "$2" <<'PY'
import sys
import qev
song = qev.Song.from_file(sys.argv[1])
player = qev.Player(44100)
player.repeat = int(sys.argv[2])
player.play(song)
limit = float(sys.argv[3]) * 44100
done = 0
while not player.ended and (limit == 0 or done < limit):
    done += len(player.render(8192)) // 4
PY
}

short_pipe=$(pipe --end-time 60)
long_pipe=$(pipe --repeat 312)
short_c=$(c_interface 312 60)
long_c=$(c_interface 312 0)
printf '%-26s %10s %10s %8s\n' "render" "1 min kB" "10 h kB" "diff kB"
printf '%-26s %10s %10s %8s\n' "qev render to a pipe" "$short_pipe" "$long_pipe" "$((long_pipe - short_pipe))"
printf '%-26s %10s %10s %8s\n' "C interface (Python)" "$short_c" "$long_c" "$((long_c - short_c))"
