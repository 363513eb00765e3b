#!/usr/bin/env bash
# Serves the web player (web/dist, written by web/build.sh) on 127.0.0.1 and
# prints its address. Usage: web/serve.sh [PORT]   (default 8017; 0 picks a
# free one)
set -euo pipefail
dist="$(cd "$(dirname "$0")" && pwd)/dist"
port=${1:-8017}
[ -f "$dist/index.html" ] || { echo "no $dist/index.html: run web/build.sh first" >&2; exit 1; }
# The server prints "Serving HTTP on 127.0.0.1 port N (http://127.0.0.1:N/)";
# unbuffered, so that the address shows at once.
exec python3 -u -m http.server "$port" --bind 127.0.0.1 --directory "$dist"
