#!/usr/bin/env bash
# Installs the packages that building and testing need, when they are missing:
# as root, or through sudo (tools/apt.sh waits for the package manager's lock
# and says what to do without either).
# Usage: tools/install-deps.sh [extra Debian packages...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
wanted=(cmake ninja-build g++ libgtest-dev libasound2-dev libflac-dev flac pkg-config tmux python3
  libvorbis-dev libopusenc-dev libmp3lame-dev vorbis-tools opus-tools mpg123
  python3-mido lv2-dev liblilv-dev lilv-utils "$@")
missing=()
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  "$here/apt.sh" install "${missing[@]}"
fi
