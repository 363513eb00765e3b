#!/usr/bin/env bash
# The installed library as hosts use it. Installs the Release build into a
# temporary prefix; builds examples/render_wav.c against it with pkg-config
# (shared library) and through a small CMake project with find_package(qev)
# (static library); installs the Python module from python/ with pip. For the
# built-in song and two songs of the golden corpus, all three write the same
# bytes as "qev render". Then the Python tests run over the installed module.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
tools/install-deps.sh pkg-config python3-numpy python3-pytest python3-pip python3-setuptools
jobs=$(nproc 2>/dev/null || echo 2)
py=python3
[ -x /usr/bin/python3 ] && py=/usr/bin/python3  # the one Debian's packages serve

fail() {
  echo "library stage: $*" >&2
  exit 1
}

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$jobs"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/prefix
cmake --install build --prefix "$prefix" >/dev/null
for f in include/qev/qev.h lib/libqev.so.0 lib/libqev.a lib/pkgconfig/qev.pc lib/cmake/qev/qevConfig.cmake \
         bin/qev bin/qevplay share/man/man1/qev.1 share/man/man1/qevplay.1; do
  [ -e "$prefix/$f" ] || fail "the install lacks $f"
done
[ "$(readlink "$prefix/lib/libqev.so")" = libqev.so.0 ] || fail "libqev.so does not lead to libqev.so.0"

# The C example against the shared library, found by pkg-config.
export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
# shellcheck disable=SC2046
cc -std=c99 -Wall -Wextra -pedantic -Werror -o "$tmp/render_wav_shared" examples/render_wav.c \
  $(pkg-config --cflags --libs qev) -Wl,-rpath,"$prefix/lib"
# shellcheck disable=SC2046
cc -Wall -Wextra -Werror -o "$tmp/threaded" examples/threaded.c $(pkg-config --cflags --libs qev) -pthread \
  -Wl,-rpath,"$prefix/lib"

# The same example through find_package(qev), linked statically.
mkdir -p "$tmp/static"
cat > "$tmp/static/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.20)
project(render_wav_static C)
set(QEV_STATIC ON)
find_package(qev 0.2 REQUIRED)
add_executable(render_wav_static $root/examples/render_wav.c)
target_link_libraries(render_wav_static PRIVATE qev::qev)
CMAKE
cmake -S "$tmp/static" -B "$tmp/static/build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$tmp/static/build" >/dev/null
static_bin=$tmp/static/build/render_wav_static
if readelf -d "$static_bin" | grep -q 'libqev'; then fail "the static build links the shared library"; fi

# The Python module, installed with pip from a copy of its folder; it finds
# the library through the system's loader.
cp -r python "$tmp/pysrc"
"$py" -m pip install -q --no-deps --no-build-isolation --no-index --target "$tmp/py" "$tmp/pysrc" 2>/dev/null ||
  fail "pip cannot install the module"
export LD_LIBRARY_PATH=$prefix/lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}

"$prefix/bin/qev" export-builtin "$tmp/builtin.qev" >/dev/null
build/tools/songgen 1 "$tmp/gen-001.qev"
build/tools/songgen 2 "$tmp/gen-002.qev"
for song in builtin gen-001 gen-002; do
  "$prefix/bin/qev" render "$tmp/$song.qev" "$tmp/$song.ref.wav" >/dev/null
  "$tmp/render_wav_shared" "$tmp/$song.qev" "$tmp/$song.shared.wav"
  "$static_bin" "$tmp/$song.qev" "$tmp/$song.static.wav"
  PYTHONPATH=$tmp/py "$py" -m qev render "$tmp/$song.qev" "$tmp/$song.py.wav" >/dev/null
  for kind in shared static py; do
    cmp -s "$tmp/$song.ref.wav" "$tmp/$song.$kind.wav" || fail "$song: the $kind render differs from qev render"
  done
  echo "$song: C (shared, static) and Python renders match qev render"
done

"$tmp/threaded" "$tmp/builtin.qev" 1 > "$tmp/threaded.txt"
grep -q '^row ' "$tmp/threaded.txt" || fail "the threaded example shows no rows"

QEV_TEST_SONG=$tmp/builtin.qev PYTHONPATH=$tmp/py "$py" -m pytest -q -p no:cacheprovider python/tests
