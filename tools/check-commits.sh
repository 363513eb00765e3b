#!/usr/bin/env bash
# Checks the messages of the commits made after the moment in
# tools/format-since (or of BASE..HEAD): a subject of at most 72 characters,
# then a blank line before any further text. Prints each commit that breaks
# the rule and exits 1 when any does.
# Usage: tools/check-commits.sh [BASE]
set -euo pipefail
cd "$(dirname "$0")/.."
if [ $# -ge 1 ]; then
  range=("$1..HEAD")
else
  since=$(grep -v '^#' tools/format-since | grep . | head -n 1)
  range=(--since="$since" HEAD)
fi
bad=0
for c in $(git rev-list --no-merges "${range[@]}"); do
  subject=$(git log -1 --format=%s "$c")
  second=$(git log -1 --format=%B "$c" | sed -n 2p)
  if [ ${#subject} -gt 72 ]; then
    echo "${c:0:12}: the subject has ${#subject} characters (at most 72): $subject"
    bad=1
  elif [ -n "$second" ]; then
    echo "${c:0:12}: no blank line after the subject: $subject"
    bad=1
  fi
done
[ "$bad" = 0 ] || { echo "docs/development.md says how commit messages are written." >&2; exit 1; }
echo "commits: every message since ${range[0]#--since=} has a subject of at most 72 characters and a blank line"
