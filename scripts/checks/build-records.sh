#!/usr/bin/env bash
# Checks that the build record beside each archive, Debian package, RPM
# and Windows installer that the package steps wrote tells the truth: it gives its release file's
# checksum; it names, at the installed version, the Debian package of every
# file that the build's compiler says it uses (the compiler proper, the
# assembler, the linker, the C and C++ libraries, start files and headers),
# and of CMake and Ninja, and for an installer of its packers; and its environment lists the flags the build
# was configured with. What the record should name is asked of the
# compiler and dpkg here on purpose, not read from the build's manifest,
# which the record was made from.
#
# usage: scripts/checks/build-records.sh BUILD_DIR...
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
(($#)) || usage "BUILD_DIR..."
# dpkg's messages, read below, in their one untranslated form.
export LC_ALL=C

# expected_names BUILD: what each of BUILD's records must name, a line
# each: "PATH<tab>PACKAGE (= VERSION)", the package of every file that the
# build's compiler says it uses, and of CMake and Ninja, with one of the
# files it owns.
expected_names() {
  local build=$1 compiler used=() tool owned
  compiler=$(compiler "$build")
  for tool in cc1plus as ld; do
    used+=("$("$compiler" -print-prog-name=$tool)")
  done
  if [[ $("$compiler" -dumpmachine) == *mingw32 ]]; then
    used+=("$("$compiler" -print-file-name=libmsvcrt.a)" "$("$compiler" -print-file-name=crt2.o)")
    # The README.txt is the manual, rendered.
    used+=(mandoc col)
  else
    used+=("$("$compiler" -print-file-name=libc.a)" "$("$compiler" -print-file-name=crti.o)")
  fi
  used+=("$("$compiler" -print-file-name=libstdc++.a)")
  # The headers of the C and C++ libraries that the report's output uses.
  used+=($("$compiler" -std=c++20 -M -x c++ - <<<'#include <cstdio>' | tr -d '\\' | tr ' ' '\n' | grep '^/'))
  used+=("$(command -v "$compiler")" "$(cache_value "$build" CMAKE_COMMAND)" "$(cache_value "$build" CMAKE_MAKE_PROGRAM)")
  # Run in $(...), where set -e does not reach: owners has said why.
  owned=$(owners "${used[@]}") || exit
  # A line a package, naming one file it owns.
  awk -F'\t' '!seen[$2]++' <<<"$owned"
}

# check_record BUILD RECORD RELEASE_FILE EXPECTED: the record gives the
# release file's checksum, names every package of EXPECTED
# (expected_names) and lists the build's flags.
check_record() {
  local build=$1 record=$2 release_file=$3 expected=$4 sum path package variable
  [[ -f $record ]] || fail "no build record ${record##*/} beside ${release_file##*/}"
  sum=$(sha256sum "$release_file" | cut -d' ' -f1)
  grep -q "^ $sum [0-9]* ${release_file##*/}\$" "$record" ||
    fail "${record##*/} does not give ${release_file##*/}'s checksum"
  while IFS=$'\t' read -r path package; do
    grep -qF " $package" "$record" || fail "${record##*/} does not name $package, which owns $path"
  done <<<"$expected"
  # The flags a user may change, as the build's cache has them.
  for variable in CMAKE_CXX_FLAGS CMAKE_EXE_LINKER_FLAGS; do
    grep -qxF " $variable=\"$(cache_value "$build" $variable)\"" "$record" ||
      fail "${record##*/} does not list $variable as the build has it"
  done
  echo "build record OK: ${record##*/}"
}

for build in "$@"; do
  mapfile -t entries < <(release_files "$build")
  ((${#entries[@]})) || fail "no release file in $build"
  # The same of every record of one build: its compiler's.
  expected=$(expected_names "$build")
  for entry in "${entries[@]}"; do
    IFS=$'\t' read -r release_file record _ format <<<"$entry"
    if [[ $format == msi ]]; then
      # An installer's record names its packers too, msitools' wixl and
      # msibuild.
      packers=$(owners "$(cache_value "$build" WIXL_EXECUTABLE)" "$(cache_value "$build" MSIBUILD_EXECUTABLE)") || exit
      check_record "$build" "$record" "$release_file" "$expected"$'\n'"$packers"
    else
      check_record "$build" "$record" "$release_file" "$expected"
    fi
  done
done
