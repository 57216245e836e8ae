#!/usr/bin/env bash
# Checks the release files that the package steps wrote, in each build
# directory:
# - each archive and build record matches the checksum file beside it, as
#   `sha256sum -c` reads it;
# - each archive holds the layout its platform's users expect, in name
#   order, under one top folder of its own that unpacks as 755 under any
#   umask;
# - each build record tells the truth: it gives the archive's checksum, and
#   names, at the installed version, the Debian package of every file that
#   the build's compiler says it uses (the compiler proper, the assembler,
#   the linker, the C and C++ libraries, start files and headers), and of
#   CMake and Ninja.
#
# usage: scripts/check-archives.sh BUILD_DIR...
set -euo pipefail
# dpkg's messages, read below, in their one untranslated form.
export LC_ALL=C
if (($# == 0)); then
  echo "usage: scripts/check-archives.sh BUILD_DIR..." >&2
  exit 2
fi

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# cache_value BUILD NAME: a variable of the build's CMake cache.
cache_value() {
  sed -n "s/^$2:[A-Z]*=//p" "$1/CMakeCache.txt"
}

# owner FILE: the Debian package that owns FILE, as "name (= version)". On
# a merged /usr a package may have installed it under /bin or /lib.
owner() {
  local path candidate package
  # A program the compiler finds on PATH is named without its directory.
  path=$(realpath -e "$(command -v "$1" || echo "$1")") || fail "$1 does not exist"
  for candidate in "$path" "${path#/usr}"; do
    package=$(dpkg-query -S "$candidate" 2>/dev/null | grep -v '^diversion ' | sed -n '1s/: .*//p') || true
    if [[ -n $package ]]; then
      echo "${package%:"$(dpkg --print-architecture)"} (= $(dpkg-query -W -f='${Version}' "$package"))"
      return
    fi
  done
  fail "no Debian package owns $path"
}

check_record() {
  local build=$1 record=$2 archive=$3 compiler used=() file expected sum
  sum=$(sha256sum "$archive" | cut -d' ' -f1)
  grep -q "^ $sum [0-9]* ${archive##*/}\$" "$record" || fail "${record##*/} does not give ${archive##*/}'s checksum"
  compiler=$(sed -n 's/^set(CMAKE_CXX_COMPILER "\(.*\)")$/\1/p' "$build"/CMakeFiles/*/CMakeCXXCompiler.cmake)
  for tool in cc1plus as ld; do
    used+=("$("$compiler" -print-prog-name=$tool)")
  done
  if [[ $("$compiler" -dumpmachine) == *mingw32 ]]; then
    used+=("$("$compiler" -print-file-name=libmsvcrt.a)" "$("$compiler" -print-file-name=crt2.o)")
  else
    used+=("$("$compiler" -print-file-name=libc.a)" "$("$compiler" -print-file-name=crti.o)")
  fi
  used+=("$("$compiler" -print-file-name=libstdc++.a)")
  # The headers of the C and C++ libraries that the report's output uses.
  used+=($("$compiler" -std=c++20 -M -x c++ - <<<'#include <cstdio>' | tr -d '\\' | tr ' ' '\n' | grep '^/'))
  used+=("$(command -v "$compiler")" "$(cache_value "$build" CMAKE_COMMAND)" "$(cache_value "$build" CMAKE_MAKE_PROGRAM)")
  for file in "${used[@]}"; do
    expected=$(owner "$file")
    grep -qF " $expected" "$record" ||
      fail "${record##*/} does not name $expected, which owns $file"
  done
  echo "build record OK: ${record##*/}"
}

for build in "$@"; do
  shopt -s nullglob
  archives=("$build"/random-report-*.tar.gz "$build"/random-report-*.zip)
  shopt -u nullglob
  ((${#archives[@]})) || fail "no archive in $build"
  for archive in "${archives[@]}"; do
    name=${archive##*/}
    folder=${name%.tar.gz}
    folder=${folder%.zip}
    record=$build/$folder.buildinfo
    (cd "$build" && sha256sum -c "$name.sha256" "${record##*/}.sha256")
    case $name in
    *.tar.gz)
      expected=(bin/random-report share/doc/random-report/LICENSE share/doc/random-report/README.md
        share/man/man1/random-report.1)
      members=$(tar -tzf "$archive")
      ;;
    *.zip)
      expected=(LICENSE.txt README.txt random-report.exe)
      members=$(unzip -Z1 "$archive")
      ;;
    esac
    listed=$(grep -v '/$' <<<"$members")
    expected_listing=$(printf "$folder/%s\n" "${expected[@]}" | LC_ALL=C sort)
    [[ $(LC_ALL=C sort <<<"$listed") == "$expected_listing" ]] ||
      fail "$name holds"$'\n'"$listed"$'\n'"expected"$'\n'"$expected_listing"
    [[ $members == "$(LC_ALL=C sort <<<"$members")" ]] ||
      fail "$name's members are not in name order:"$'\n'"$members"
    [[ $(head -n 1 <<<"$members") == "$folder/" ]] || fail "$name has no entry for its top folder first"
    rm -rf "${work:?}"/*
    (
      umask 077
      case $name in
      *.tar.gz) tar -xzf "$archive" -C "$work" ;;
      *.zip) unzip -q "$archive" -d "$work" ;;
      esac
    )
    [[ $(stat -c %a "$work/$folder") == 755 ]] ||
      fail "$name's top folder unpacks as $(stat -c %a "$work/$folder") under umask 077, expected 755"
    echo "layout OK: $name"
    check_record "$build" "$record" "$archive"
  done
done
