#!/usr/bin/env bash
# Runs apt-get with what the set-up scripts need around it: as root, or
# through sudo for another user; waiting for the package manager's lock when
# another program holds it (on a fresh machine an automatic update often
# does), up to QEV_APT_LOCK_WAIT seconds (default 600), saying so once; and
# running a failed "update" once more, since mirrors and networks fail in
# passing.
# Usage: tools/apt.sh update | install PACKAGE...
#   install updates the package index first.
set -euo pipefail
[ $# -ge 1 ] || { echo "usage: tools/apt.sh update | install PACKAGE..." >&2; exit 2; }
action=$1
wait_limit=${QEV_APT_LOCK_WAIT:-600}
poll=${QEV_APT_LOCK_POLL:-5}

priv=()
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null; then
    priv=(sudo)
  else
    echo "Installing packages needs root, and this user is not root and has no sudo." >&2
    if [ "$1" = install ]; then
      shift
      echo "Ask an administrator to run, as root:  apt-get install $*" >&2
      echo "(or tools/install-deps.sh as root), then run this command again." >&2
    fi
    exit 1
  fi
fi

case "$1" in
  update) ;;
  install) shift ;;
  *) echo "tools/apt.sh: unknown action $1" >&2; exit 2 ;;
esac
[ "$action" = update ] || [ $# -gt 0 ] || exit 0

err=$(mktemp)
trap 'rm -f "$err"' EXIT
export DEBIAN_FRONTEND=noninteractive
start=$SECONDS
said=0

# apt_get ARGS...: apt-get as root, waiting for the lock (the script ends when
# the wait runs out); returns apt-get's status, with what it said in $err.
apt_get() {
  local status
  while :; do
    status=0
    "${priv[@]}" apt-get "$@" 2>"$err" >/dev/null || status=$?
    [ "$status" != 0 ] || return 0
    grep -qiE 'could not get lock|unable to acquire the dpkg frontend lock|unable to lock' "$err" || return "$status"
    if [ $((SECONDS - start)) -ge "$wait_limit" ]; then
      echo "The package manager's lock was still held after $wait_limit s; run this again once it is free." >&2
      exit 1
    fi
    if [ "$said" = 0 ]; then
      local limit="$wait_limit s"
      [ "$wait_limit" -lt 120 ] || limit="$((wait_limit / 60)) minutes"
      echo "Another program holds the package manager's lock; waiting for it (up to $limit)..." >&2
      said=1
    fi
    sleep "$poll"
  done
}

# fail STATUS: shows what apt-get said and what to do, and exits.
fail() {
  cat "$err" >&2
  if [ ${#priv[@]} -gt 0 ] && grep -qiE 'sudo|password|not in the sudoers' "$err"; then
    echo "sudo did not let this user install packages; ask an administrator to run tools/install-deps.sh as root." >&2
  fi
  exit "$1"
}

status=0
apt_get update -qq || status=$?
if [ "$status" != 0 ]; then
  echo "apt-get update failed; trying once more:" >&2
  sed 's/^/  /' "$err" >&2
  sleep 2
  status=0
  apt_get update -qq || status=$?
  [ "$status" = 0 ] || fail "$status"
fi
# What apt-get said on success (a mirror that failed, say) stays visible.
cat "$err" >&2
[ "$action" = install ] || exit 0

status=0
apt_get install -y -qq --no-install-recommends "$@" || status=$?
[ "$status" = 0 ] || fail "$status"
cat "$err" >&2
