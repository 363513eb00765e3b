#!/usr/bin/env bash
# The installed library as hosts use it. Installs the Release build into a
# temporary prefix; builds examples/render_wav.c against it with pkg-config
# (shared library, and static with `pkg-config --static --libs`) and through
# a small CMake project with find_package(qev) (static library); installs the
# Python module from python/ with pip, offline. For the built-in song and two
# songs of the golden corpus, all of them write the same bytes as
# "qev render". The installed programs and the Python module find what they
# need without LD_LIBRARY_PATH. Then the Python tests run over the installed
# module, which finds the installed library through pkg-config.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
tools/install-deps.sh pkg-config python3-numpy python3-pytest python3-pip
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

# The same example linked statically, with what pkg-config says the static
# library needs: no shared library at all.
# shellcheck disable=SC2046
cc -std=c99 -Wall -Wextra -Werror -o "$tmp/render_wav_pcstatic" examples/render_wav.c $(pkg-config --cflags qev) \
  -static $(pkg-config --static --libs qev)
if readelf -d "$tmp/render_wav_pcstatic" 2>/dev/null | grep -q NEEDED; then
  fail "pkg-config --static --libs gave a program that needs shared libraries"
fi

# The installed programs and plug-in load without LD_LIBRARY_PATH.
for f in "$prefix"/bin/* "$prefix"/lib/lv2/qev.lv2/*.so; do
  [ -e "$f" ] || continue
  if env -u LD_LIBRARY_PATH ldd "$f" 2>/dev/null | grep -q 'not found'; then
    fail "$f needs LD_LIBRARY_PATH: $(env -u LD_LIBRARY_PATH ldd "$f" | grep 'not found')"
  fi
done
rc=0
env -u LD_LIBRARY_PATH "$tmp/render_wav_shared" 2>/dev/null || rc=$?
[ "$rc" -eq 2 ] || fail "render_wav built with pkg-config does not start without LD_LIBRARY_PATH (exit $rc)"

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

# The Python module, installed with pip from a copy of its folder without
# the network (its build backend is its own, standard library only); it finds
# the installed library through pkg-config.
cp -r python "$tmp/pysrc"
"$py" -m pip install -q --no-deps --no-index --target "$tmp/py" "$tmp/pysrc" 2>/dev/null ||
  fail "pip cannot install the module without the network"
unset LD_LIBRARY_PATH
found=$(PYTHONPATH=$tmp/py "$py" -c 'import qev; print(qev.library_path)')
case "$found" in "$prefix"/*) ;; *) fail "the module found $found, not the installed library" ;; esac

"$prefix/bin/qev" export-builtin "$tmp/builtin.qev" >/dev/null
build/tools/songgen 1 "$tmp/gen-001.qev"
build/tools/songgen 2 "$tmp/gen-002.qev"
for song in builtin gen-001 gen-002; do
  "$prefix/bin/qev" render "$tmp/$song.qev" "$tmp/$song.ref.wav" >/dev/null
  "$tmp/render_wav_shared" "$tmp/$song.qev" "$tmp/$song.shared.wav"
  "$static_bin" "$tmp/$song.qev" "$tmp/$song.static.wav"
  "$tmp/render_wav_pcstatic" "$tmp/$song.qev" "$tmp/$song.pcstatic.wav"
  PYTHONPATH=$tmp/py "$py" -m qev render "$tmp/$song.qev" "$tmp/$song.py.wav" >/dev/null
  for kind in shared static pcstatic py; do
    cmp -s "$tmp/$song.ref.wav" "$tmp/$song.$kind.wav" || fail "$song: the $kind render differs from qev render"
  done
  echo "$song: C (shared, static, pkg-config static) and Python renders match qev render"
done

"$tmp/threaded" "$tmp/builtin.qev" 1 > "$tmp/threaded.txt"
grep -q '^row ' "$tmp/threaded.txt" || fail "the threaded example shows no rows"

QEV_TEST_SONG=$tmp/builtin.qev PYTHONPATH=$tmp/py "$py" -m pytest -q -p no:cacheprovider python/tests
