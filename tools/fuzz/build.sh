#!/usr/bin/env bash
# Builds a libFuzzer target with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer into its own build directory.
#
# Usage: tools/fuzz/build.sh TARGET [BUILD_DIR]
#
# The target is tests/fuzz/TARGET.cpp. A line "// fuzz-sources: DIR..." in it
# names the library folders it links (their .cpp files are compiled with
# coverage instrumentation); a line "// fuzz-cflags: FLAGS..." adds compiler
# flags for every file of the target, and "// fuzz-ldflags: FLAGS..." linker
# flags (system libraries the linked folders need). When
# tests/fuzz/TARGET_seeds.cpp exists, it is linked against the same objects as
# TARGET_seeds, a program that writes a seed corpus into the folder given as
# its argument. A line "// fuzz-seeds: NAME" takes tests/fuzz/NAME.cpp as that
# program instead (several targets can share one), and "// fuzz-seed-sources:
# PATH..." adds .cpp files, or folders of them, that only the seed program
# links (song generators and the like). Folders named on a line "//
# fuzz-no-cmp-trace: DIR..." are compiled without comparison tracing: in inner
# sample loops it costs more time than the values it reports are worth.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
target=${1:?usage: tools/fuzz/build.sh TARGET [BUILD_DIR]}
out=${2:-$root/build-fuzz}
src=$root/tests/fuzz/$target.cpp
[ -f "$src" ] || { echo "no fuzz target $src" >&2; exit 2; }
cxx=${CXX_FUZZ:-clang++}
command -v "$cxx" >/dev/null || { echo "$cxx not found (tools/install-deps.sh clang libclang-rt-14-dev)" >&2; exit 2; }
command -v ninja >/dev/null || { echo "ninja not found" >&2; exit 2; }

dirs=$(sed -n 's|^// fuzz-sources:||p' "$src" | head -n 1)
[ -n "$dirs" ] || dirs=format
extra_flags=$(sed -n 's|^// fuzz-cflags:||p' "$src" | head -n 1)
extra_ldflags=$(sed -n 's|^// fuzz-ldflags:||p' "$src" | head -n 1)
no_cmp_dirs=" $(sed -n 's|^// fuzz-no-cmp-trace:||p' "$src" | head -n 1) "
seeds_name=$(sed -n 's|^// fuzz-seeds:[[:space:]]*||p' "$src" | head -n 1)
seeds_src=$root/tests/fuzz/${seeds_name:-${target}_seeds}.cpp
seed_paths=$(sed -n 's|^// fuzz-seed-sources:||p' "$src" | head -n 1)
seed_sources=()
for p in $seed_paths; do
  if [ -d "$root/$p" ]; then
    for f in "$root/$p"/*.cpp; do [ -e "$f" ] && seed_sources+=("${f#$root/}"); done
  elif [ -f "$root/$p" ]; then
    seed_sources+=("$p")
  else
    echo "fuzz-seed-sources: no $p" >&2; exit 2
  fi
done
lib_sources=()
for d in $dirs; do
  for f in "$root/$d"/*.cpp; do [ -e "$f" ] && lib_sources+=("${f#$root/}"); done
done

mkdir -p "$out"
ninja_file=$out/$target.ninja
# Targets built with the same flags share their library objects.
lib_obj=obj/lib-$(printf '%s|%s' "$extra_flags" "$no_cmp_dirs" | cksum | cut -d' ' -f1)
{
  echo "cxx = $cxx"
  echo "cflags = -std=c++20 -O1 -g -fno-omit-frame-pointer -ffp-contract=off -I$root" \
       "-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all $extra_flags"
  echo "rule cxx"
  echo "  command = \$cxx \$cflags \$extra -MMD -MF \$out.d -c \$in -o \$out"
  echo "  depfile = \$out.d"
  echo "  deps = gcc"
  echo "  description = CXX \$in"
  echo "rule link"
  echo "  command = \$cxx \$in -o \$out \$ldflags"
  echo "  description = LINK \$out"
  objs=()
  for f in "${lib_sources[@]}"; do
    o=$lib_obj/${f%.cpp}.o
    echo "build $o: cxx $root/$f"
    case "$no_cmp_dirs" in *" ${f%/*} "*) echo "  extra = -fno-sanitize-coverage=trace-cmp" ;; esac
    objs+=("$o")
  done
  echo "build obj/$target/main.o: cxx $src"
  echo "build $target: link ${objs[*]} obj/$target/main.o"
  echo "  ldflags = -fsanitize=fuzzer,address,undefined $extra_ldflags"
  if [ -f "$seeds_src" ]; then
    seed_objs=()
    for f in "${seed_sources[@]}"; do
      case " ${lib_sources[*]} " in *" $f "*) continue ;; esac  # linked already
      o=$lib_obj/${f%.cpp}.o
      echo "build $o: cxx $root/$f"
      seed_objs+=("$o")
    done
    echo "build obj/$target/seeds.o: cxx $seeds_src"
    echo "build ${target}_seeds: link ${objs[*]} ${seed_objs[*]} obj/$target/seeds.o"
    echo "  ldflags = -fsanitize=address,undefined $extra_ldflags"
  fi
} > "$ninja_file"
ninja -C "$out" -f "$(basename "$ninja_file")" -j "${FUZZ_JOBS:-2}"
echo "built $out/$target"
