#!/usr/bin/env bash
# The first hour of a new user, as the README tells it: clones the repository
# into a temporary folder and, as a user who is not root (with sudo for
# apt-get where this machine allows it), runs every command block of the
# README in order, then every command block of the guides in docs/, taken from
# the documents themselves (tests/stages/lib/doc_commands.py): a document that
# drifts from the scripts and programs fails here. Blocks marked as examples
# ("```sh example") are listed, not run; ./test.sh is not run again.
#
# The clone builds what the tour needs. With ccache installed, the build goes
# through the newcomer's own cache, so later runs take seconds.
#   QEV_NEWCOMER_KEEP=1  keep the clone and say where it is
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
tools/install-deps.sh git python3
started=$SECONDS

if [ ! -e .git ]; then
  echo "newcomer: not a git checkout, nothing to clone; skipped"
  exit 0
fi

tmp=$(mktemp -d /tmp/qev-newcomer.XXXXXX)
chmod 755 "$tmp"
cleanup() { [ "${QEV_NEWCOMER_KEEP:-0}" = 1 ] && echo "newcomer: the clone is in $tmp" || rm -rf "$tmp"; }
trap cleanup EXIT

# The user who follows the README: this one when it is not root; otherwise a
# user of the stage's own, allowed apt-get through sudo without a password.
user=$(id -un)
if [ "$(id -u)" -eq 0 ]; then
  user=qevnewcomer
  if tools/install-deps.sh sudo && { id "$user" >/dev/null 2>&1 || useradd -m -s /bin/bash "$user"; }; then
    echo "$user ALL=(root) NOPASSWD: /usr/bin/apt-get" >/etc/sudoers.d/qevnewcomer
    chmod 440 /etc/sudoers.d/qevnewcomer
  else
    echo "newcomer: note: no user could be made for the tour; it runs as root"
    user=root
  fi
fi
home=$(getent passwd "$user" | cut -d: -f6)

# as_user COMMAND...: runs in the clone as the newcomer, with a login's
# environment, not the stage's.
as_user() {
  local env=(HOME="$home" USER="$user" LOGNAME="$user" PATH="$clone/build:/usr/local/bin:/usr/bin:/bin"
             LANG=C.UTF-8 TMPDIR="$tmp")
  if command -v ccache >/dev/null; then
    env+=(CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache CCACHE_BASEDIR="$clone")
  fi
  if [ "$user" = "$(id -un)" ]; then
    (cd "$clone" && env -i "${env[@]}" "$@")
  else
    (cd "$clone" && runuser -u "$user" -- env -i "${env[@]}" "$@")
  fi
}

clone=$tmp/qev
git clone -q "$root" "$clone"
echo "newcomer: a clone of $(git -C "$clone" rev-parse --short HEAD) in $clone, as $user"
[ "$user" = "$(id -un)" ] || chown -R "$user" "$tmp"

# run_blocks DOC...: runs each command block of the documents, in order, each
# in a shell of its own that stops at the first failing command.
run_blocks() {
  local dir=$tmp/blocks.$(basename "$1")
  python3 "$root/tests/stages/lib/doc_commands.py" "$dir" "${@/#/$clone/}" | sed "s|$clone/||"
  local script where t
  for script in "$dir"/*.sh; do
    [ -e "$script" ] || continue
    where=$(sed "s|$clone/||" "${script%.sh}.where")
    t=$SECONDS
    chmod 644 "$script"
    if ! as_user timeout 900 bash -e "$script" >"$tmp/out" 2>&1; then
      echo "newcomer: the block at $where failed:" >&2
      sed 's/^/  | /' "$script" >&2
      echo "  its output:" >&2
      tail -n 30 "$tmp/out" | sed 's/^/  > /' >&2
      exit 1
    fi
    echo "ran $where ($((SECONDS - t)) s)"
    # The README's set-up builds the programs; a guide's block should not.
    if [ $((SECONDS - t)) -gt 120 ] && [ "${where%%:*}" != README.md ]; then
      echo "newcomer: note: the block at $where took $((SECONDS - t)) s; a long build belongs in an example block"
    fi
  done
}

# The README first: its set-up and tour build what the guides use.
run_blocks README.md
# The guides work on song files of their own making; song.qev, the built-in
# song, is there for those that take one as given.
as_user build/qev export-builtin song.qev >/dev/null
docs=()
for d in "$clone"/docs/*.md; do docs+=("docs/$(basename "$d")"); done
run_blocks "${docs[@]}"
echo "newcomer: the README and the guides ran as written in $((SECONDS - started)) s"
