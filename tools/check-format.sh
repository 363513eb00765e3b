#!/usr/bin/env bash
# Checks that the C and C++ lines changed since BASE are laid out as
# .clang-format says; other lines are left as they are. Without BASE, the base
# is the last commit on the first-parent line from HEAD made before the moment
# in tools/format-since, so that a clean clone always checks the same lines.
# Uncommitted changes count too. Prints what clang-format would change and
# exits 1 when anything would.
# Usage: tools/check-format.sh [BASE]      (tools/check-format.sh HEAD: just
#        what is not committed yet)
set -euo pipefail
cd "$(dirname "$0")/.."
command -v git-clang-format >/dev/null || { echo "git-clang-format is missing (tools/install-deps.sh clang-format)" >&2; exit 2; }
if [ "$(git rev-parse --is-shallow-repository)" = true ]; then
  echo "the format check needs the whole history (a clone without --depth)" >&2
  exit 2
fi
if [ $# -ge 1 ]; then
  base=$1
else
  since=$(grep -v '^#' tools/format-since | grep . | head -n 1)
  base=$(git rev-list -n 1 --first-parent --before="$since" HEAD)
  if [ -z "$base" ]; then
    # Every commit is newer than the moment: all of the code is checked.
    base=$(git hash-object -t tree /dev/null)
  fi
fi
out=$(git clang-format --diff --extensions c,cc,cpp,h "$base" -- 2>&1) || { echo "$out" >&2; exit 2; }
if grep -q '^diff --git' <<<"$out"; then
  echo "$out"
  echo "These changed lines are not laid out as .clang-format says; 'git clang-format $base' fixes them." >&2
  exit 1
fi
echo "format: the lines changed since ${base:0:12} are laid out as .clang-format says"
