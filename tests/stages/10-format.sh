#!/usr/bin/env bash
# The layout check: first on a scratch repository, that it fails on a badly
# laid out line a new commit adds and passes on old code nobody touched; then
# on this repository (tools/check-format.sh, lines changed since the moment in
# tools/format-since).
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
tools/install-deps.sh clang-format git
if [ ! -e .git ]; then
  echo "format: not a git checkout, nothing to compare; skipped"
  exit 0
fi

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
(
  cd "$tmp"
  git init -q .
  git config user.name check; git config user.email check@localhost
  mkdir tools
  cp "$root/.clang-format" .
  cp "$root/tools/check-format.sh" "$root/tools/format-since" tools/
  printf 'int old_code( int a ){return a;}\n' >old.cpp
  git add -A
  GIT_COMMITTER_DATE=2020-01-01T00:00:00Z git commit -q -m old
  printf 'int fine(int a) { return a; }\n' >new.cpp
  git add -A
  GIT_COMMITTER_DATE=2040-01-01T00:00:00Z git commit -q -m fine
  tools/check-format.sh >/dev/null || { echo "format: a laid-out new file was refused" >&2; exit 1; }
  printf 'int bad( int a ){return a;}\n' >>new.cpp
  git add -A
  GIT_COMMITTER_DATE=2040-01-02T00:00:00Z git commit -q -m bad
  if tools/check-format.sh >/dev/null 2>&1; then echo "format: a badly laid-out new line passed" >&2; exit 1; fi
  printf 'int bad2( int a ){return a;}\n' >>old.cpp
  if tools/check-format.sh HEAD >/dev/null 2>&1; then echo "format: a badly laid-out uncommitted line passed" >&2; exit 1; fi
)
tools/check-format.sh
