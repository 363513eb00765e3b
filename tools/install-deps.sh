#!/usr/bin/env bash
# Installs the packages that building and testing need, when they are missing.
# Usage: tools/install-deps.sh [extra Debian packages...]
set -euo pipefail
wanted=(cmake ninja-build g++ libgtest-dev libasound2-dev libflac-dev flac pkg-config tmux python3 "$@")
missing=()
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
