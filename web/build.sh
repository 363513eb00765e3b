#!/usr/bin/env bash
# Builds the player library's C interface for WebAssembly and writes the web
# player into web/dist/, an npm-style package: qev.wasm, the module that
# wraps it (qev.mjs), the player for the Web Audio API (qev-player.mjs) and
# its audio worklet, their types (qev.d.ts), package.json, the page, the
# command-line renderer for Node (qev-render.mjs), the built-in song as a file
# (builtin.qev) and the embedding example (embed.html).
#
# Usage: web/build.sh
#   QEV_BUILD_DIR   native build that provides the built-in song (default build)
#   QEV_WEB_BUILD   folder for the WebAssembly objects (default build-web)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
native=${QEV_BUILD_DIR:-build}
objdir=${QEV_WEB_BUILD:-build-web}
dist=web/dist

# The optimizer of Debian's Emscripten loads its Node modules from the
# system's module folder, which a Node from elsewhere does not search.
export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}
# Emscripten, Node and the native build's tools, when missing (as root or
# through sudo, like run.sh).
tools/install-deps.sh emscripten nodejs

# The embeddable library: the folders api/sources.txt names (the C interface
# and the engine, without the sound device or the front end).
[ -f api/sources.txt ] || { echo "api/sources.txt is missing: the C interface's implementation is needed" >&2; exit 1; }
sources=""
while read -r dir; do
  case "$dir" in ''|'#'*) continue ;; esac
  sources="$sources $(ls "$dir"/*.cpp)"
done <api/sources.txt

# Every function of the C interface but loading from a path: the page and Node
# hand the library bytes, and a file system would only add imports.
exports=$(sed -n 's/^QEV_API [^(]*[ *]\(qev_[a-z0-9_]*\)(.*/_\1/p' include/qev/qev.h |
  grep -v '^_qev_song_load_file$' | sort -u | paste -sd, -)
[ -n "$exports" ] || { echo "no functions found in include/qev/qev.h" >&2; exit 1; }

mkdir -p "$objdir" "$dist"
# Sample arithmetic is integer; the tables are built in IEEE double without
# contraction, as on every other target. The module uses 128-bit vectors and
# the bulk memory instructions (for copies and fills), which every browser
# with WebAssembly vectors has; it is optimized across units at link time,
# without run-time type information (the library asks for none).
features="-msimd128 -mbulk-memory"
common="-std=c++20 $features -flto -fno-rtti -DNDEBUG -DQEV_BUILDING -ffp-contract=off -Wall -Wextra -I$root -I$root/include"
# The sample loops (synthesizer, effects) are built for speed; the rest (the
# C interface's glue and editing, the readers and writers, the song text,
# MIDI) runs once per song or per edit, and the music routine and the player
# once per tick or block, so they are built for size, which takes over a fifth
# off the module without slowing a render measurably. The size levels mark
# their functions, and the link-time optimizer keeps to each function's own
# level.
fast="$common -O3"
small="$common -Oz"
cold() {
  case "$1" in
    api/*|format/*|music/*|player/*) return 0 ;;
    *) return 1 ;;
  esac
}
# The small allocator: the engine allocates nothing while it renders.
ldflags="-O3 $features -flto -sMALLOC=emmalloc --no-entry -sSTANDALONE_WASM=1 -sALLOW_MEMORY_GROWTH=1 -sMAXIMUM_MEMORY=2147483648 -sINITIAL_MEMORY=16777216 -sEXPORTED_FUNCTIONS=_malloc,_free,$exports"

{
  for rule in fast small; do
    echo "rule $rule"
    echo "  command = em++ ${!rule} -MD -MF \$out.d -c \$in -o \$out"
    echo "  depfile = \$out.d"
    echo "  deps = gcc"
    echo "  description = em++ \$in"
  done
  echo "rule link"
  echo "  command = em++ \$in -o \$out $ldflags"
  echo "  description = link \$out"
  objs=()
  for s in $sources; do
    o="obj/${s%.cpp}.o"
    objs+=("$o")
    if cold "$s"; then rule=small; else rule=fast; fi
    echo "build $o: $rule $root/$s"
  done
  echo "build $root/$dist/qev.wasm: link ${objs[*]}"
} >"$objdir/build.ninja.new"
# Rewritten only when it changes, so that ninja keeps what it built.
if ! cmp -s "$objdir/build.ninja.new" "$objdir/build.ninja" 2>/dev/null; then
  mv "$objdir/build.ninja.new" "$objdir/build.ninja"
else
  rm "$objdir/build.ninja.new"
fi
ninja -C "$objdir" -j "${QEV_JOBS:-2}"

# The built-in song, as the native build composes it.
image="$native/song/builtin.qev"
if [ ! -f "$image" ]; then
  if [ ! -f "$native/build.ninja" ] && [ ! -f "$native/Makefile" ]; then
    cmake -S . -B "$native" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  fi
  cmake --build "$native" --target qevsong -j "${QEV_JOBS:-2}" >/dev/null
fi
cp "$image" "$dist/builtin.qev"

# The package (the module, the player, their types) and the page built on it.
cp web/src/qev.mjs web/src/qev-player.mjs web/src/state.mjs web/src/index.mjs web/src/qev.d.ts \
  web/src/qev-render.mjs web/src/worklet.mjs web/src/render-worker.mjs web/src/index.html web/src/style.css \
  web/src/app.mjs web/src/pattern-view.mjs web/src/editor.mjs web/src/song-panels.mjs web/src/sw.js web/src/manifest.webmanifest web/src/icon.svg "$dist/"
cp examples/web/embed.html "$dist/embed.html"
version=$(sed -n 's/^project(qev VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
sed "s/@VERSION@/$version/" web/src/package.json >"$dist/package.json"
# The service worker keeps the page for offline use; its cache is named after
# what it holds, so that a new build replaces the old files.
stamp=$(cat "$dist"/*.mjs "$dist"/*.html "$dist"/*.css "$dist/qev.wasm" "$dist/builtin.qev" | sha256sum | cut -c1-16)
sed -i "s/@BUILD@/$stamp/" "$dist/sw.js"
echo "web player written to $dist/"
