#!/usr/bin/env bash
# Serves the web player (web/dist, written by web/build.sh) on 127.0.0.1.
# Usage: web/serve.sh [PORT]   (default 8017)
set -euo pipefail
dist="$(cd "$(dirname "$0")" && pwd)/dist"
port=${1:-8017}
[ -f "$dist/index.html" ] || { echo "no $dist/index.html: run web/build.sh first" >&2; exit 1; }
echo "Serving the web player at http://127.0.0.1:$port/ (Ctrl-C stops)"
exec python3 -m http.server "$port" --bind 127.0.0.1 --directory "$dist"
