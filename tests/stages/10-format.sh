#!/usr/bin/env bash
# The habits checked on commits made after the moment in tools/format-since:
# the layout of the lines they change (tools/check-format.sh) and the shape of
# their messages (tools/check-commits.sh). First on a scratch repository, that
# each fails on what a new commit gets wrong and passes on old commits; then on
# this repository.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
tools/install-deps.sh clang-format git
if [ ! -e .git ]; then
  echo "format: not a git checkout, nothing to compare; skipped"
  exit 0
fi
shallow=$(git rev-parse --is-shallow-repository)

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
(
  cd "$tmp"
  git init -q .
  git config user.name check; git config user.email check@localhost
  mkdir tools
  cp "$root/.clang-format" .
  cp "$root/tools/check-format.sh" "$root/tools/check-commits.sh" "$root/tools/format-since" tools/
  printf 'int old_code( int a ){return a;}\n' >old.cpp
  git add -A
  GIT_COMMITTER_DATE=2020-01-01T00:00:00Z git commit -q -m "an old subject that ran on far past the seventy-two characters of today's rule"
  printf 'int fine(int a) { return a; }\n' >new.cpp
  git add -A
  GIT_COMMITTER_DATE=2040-01-01T00:00:00Z git commit -q -m fine
  tools/check-format.sh >/dev/null || { echo "format: a laid-out new file was refused" >&2; exit 1; }
  tools/check-commits.sh >/dev/null || { echo "commits: a good message was refused" >&2; exit 1; }
  printf 'int bad( int a ){return a;}\n' >>new.cpp
  git add -A
  GIT_COMMITTER_DATE=2040-01-02T00:00:00Z git commit -q -m "Add a badly laid out function" -m "Why."
  if tools/check-format.sh >/dev/null 2>&1; then echo "format: a badly laid-out new line passed" >&2; exit 1; fi
  GIT_COMMITTER_DATE=2040-01-03T00:00:00Z git commit -q --allow-empty -m "$(printf 'A subject\nwithout its blank line')"
  if tools/check-commits.sh >/dev/null 2>&1; then echo "commits: a message without a blank line passed" >&2; exit 1; fi
  printf 'int bad2( int a ){return a;}\n' >>old.cpp
  if tools/check-format.sh HEAD >/dev/null 2>&1; then echo "format: a badly laid-out uncommitted line passed" >&2; exit 1; fi
)
# A clone made with --depth cannot say which commits are new: the scratch
# checks above still ran, the repository's own are left to a full clone.
if [ "$shallow" = true ]; then
  echo "format: a shallow clone has no history to compare against; this repository's checks skipped"
  exit 0
fi
tools/check-format.sh
tools/check-commits.sh
