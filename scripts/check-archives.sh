#!/usr/bin/env bash
# Checks the release files that the package steps wrote, in each build
# directory:
# - each archive, package and build record matches the checksum file beside
#   it, as `sha256sum -c` reads it;
# - each archive holds the layout its platform's users expect, in name
#   order, under one top folder of its own that unpacks as 755 under any
#   umask;
# - each Debian package is laid out as Debian policy has it, with its
#   control fields, passes `lintian --pedantic` with no error or warning,
#   and ships the tar.gz's program byte for byte. The package of this
#   machine's architecture is installed with apt-get, run, found by man and
#   purged (as root; otherwise that step alone is skipped, saying so); that
#   of another architecture is unpacked and run under its qemu-user;
# - each build record tells the truth: it gives its release file's
#   checksum, and names, at the installed version, the Debian package of
#   every file that the build's compiler says it uses (the compiler proper,
#   the assembler, the linker, the C and C++ libraries, start files and
#   headers), and of CMake and Ninja.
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

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# cache_value BUILD NAME: a variable of the build's CMake cache.
cache_value() {
  sed -n "s/^$2:[A-Z]*=//p" "$1/CMakeCache.txt"
}

# compiler BUILD: the build's C++ compiler.
compiler() {
  sed -n 's/^set(CMAKE_CXX_COMPILER "\(.*\)")$/\1/p' "$1"/CMakeFiles/*/CMakeCXXCompiler.cmake
}

# owners FILE...: each FILE's Debian package, as "FILE<tab>name (= version)",
# asked of dpkg in one go. On a merged /usr a package may have installed a
# file under /bin or /lib, so each is asked for as it is and without /usr.
owners() {
  local file path paths=() native
  native=$(dpkg --print-architecture)
  for file; do
    # A program the compiler finds on PATH is named without its directory.
    path=$(realpath -e "$(command -v "$file" || echo "$file")") || fail "$file does not exist"
    paths+=("$path" "${path#/usr}")
  done
  dpkg-query -S "${paths[@]}" 2>/dev/null | grep -v '^diversion ' | while IFS= read -r line; do
    local package=${line%%: *} path=${line#*: }
    package=${package%%,*}
    package=${package%":$native"}
    printf '%s\t%s (= %s)\n' "$path" "$package" "$(dpkg-query -W -f='${Version}' "$package")"
  done || true
}

check_record() {
  local build=$1 record=$2 archive=$3 compiler used=() file expected sum
  (cd "$build" && sha256sum -c "${record##*/}.sha256")
  sum=$(sha256sum "$archive" | cut -d' ' -f1)
  grep -q "^ $sum [0-9]* ${archive##*/}\$" "$record" || fail "${record##*/} does not give ${archive##*/}'s checksum"
  compiler=$(compiler "$build")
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
  local owned path
  owned=$(owners "${used[@]}")
  for file in "${used[@]}"; do
    path=$(realpath -e "$(command -v "$file" || echo "$file")")
    expected=$(awk -F'\t' -v a="$path" -v b="${path#/usr}" '$1 == a || $1 == b { print $2; exit }' <<<"$owned")
    [[ -n $expected ]] || fail "no Debian package owns $path"
    grep -qF " $expected" "$record" ||
      fail "${record##*/} does not name $expected, which owns $path"
  done
  echo "build record OK: ${record##*/}"
}

# expect_report PROGRAM [LAUNCHER...]: the program writes a whole, correct
# report, as the end-to-end test checks it.
expect_report() {
  local program=$1
  shift
  bash "$root/test/e2e.sh" report "$program" /nonexistent "$@" >/dev/null || fail "$program did not write a correct report"
}

check_package() {
  local build=$1 package=$2 name=${2##*/} version arch listing expected field tarball
  (cd "$build" && sha256sum -c "$name.sha256")
  [[ $name =~ ^random-report_([^_]+)_([a-z0-9]+)\.deb$ ]] || fail "$name is not named as Debian names packages"
  version=${BASH_REMATCH[1]} arch=${BASH_REMATCH[2]}

  lintian --pedantic --fail-on error,warning "$package" || fail "lintian finds fault with $name"

  listing=$(dpkg-deb -c "$package" | awk '{ print $1, $2, $NF }')
  # The lintian override is for the static-pie program alone.
  overrides=
  [[ -f $build/dynamic/random-report ]] || overrides="drwxr-xr-x root/root ./usr/share/lintian/
drwxr-xr-x root/root ./usr/share/lintian/overrides/
-rw-r--r-- root/root ./usr/share/lintian/overrides/random-report
"
  expected="drwxr-xr-x root/root ./
drwxr-xr-x root/root ./usr/
drwxr-xr-x root/root ./usr/bin/
-rwxr-xr-x root/root ./usr/bin/random-report
drwxr-xr-x root/root ./usr/share/
drwxr-xr-x root/root ./usr/share/doc/
drwxr-xr-x root/root ./usr/share/doc/random-report/
-rw-r--r-- root/root ./usr/share/doc/random-report/README.md.gz
-rw-r--r-- root/root ./usr/share/doc/random-report/changelog.gz
-rw-r--r-- root/root ./usr/share/doc/random-report/copyright
${overrides}drwxr-xr-x root/root ./usr/share/man/
drwxr-xr-x root/root ./usr/share/man/man1/
-rw-r--r-- root/root ./usr/share/man/man1/random-report.1.gz"
  [[ $listing == "$expected" ]] || fail "$name holds"$'\n'"$listing"$'\n'"expected"$'\n'"$expected"

  for field in "Package: random-report" "Version: $version" "Architecture: $arch" "Section: utils" \
    "Priority: optional"; do
    [[ $(dpkg-deb -f "$package" "${field%%:*}") == "${field#*: }" ]] || fail "$name has no '$field'"
  done
  for field in Maintainer Installed-Size; do
    [[ -n $(dpkg-deb -f "$package" $field) ]] || fail "$name has no $field"
  done
  (($(dpkg-deb -f "$package" Description | head -n 1 | wc -c) <= 80)) || fail "$name's synopsis is too long"
  (($(dpkg-deb -f "$package" Description | wc -l) > 1)) || fail "$name has no extended description"
  dpkg-deb --ctrl-tarfile "$package" | tar -t | grep -qx './md5sums' || fail "$name has no md5sums"

  rm -rf "${work:?}"/*
  dpkg-deb -x "$package" "$work/package"
  if [[ -f $build/dynamic/random-report ]]; then
    # Where the static program cannot be position-independent, the package
    # ships the build's dynamic one, stripped, which needs the C library.
    "$(cache_value "$build" CMAKE_STRIP)" -o "$work/expected" "$build/dynamic/random-report"
    cmp "$work/expected" "$work/package/usr/bin/random-report" ||
      fail "$name does not ship the build's dynamic program"
    [[ $(dpkg-deb -f "$package" Depends) =~ ^libc6\ \(\>=\ 2\.[0-9]+\)$ ]] ||
      fail "$name does not depend on the C library alone: '$(dpkg-deb -f "$package" Depends)'"
  else
    tarball=$(echo "$build"/random-report-"$version"-Linux-*.tar.gz)
    tar -xzf "$tarball" -C "$work" --wildcards '*/bin/random-report'
    cmp "$work"/random-report-*/bin/random-report "$work/package/usr/bin/random-report" ||
      fail "$name does not ship the program of ${tarball##*/}"
    [[ -z $(dpkg-deb -f "$package" Depends) ]] || fail "$name depends on other packages"
  fi
  zcat "$work/package/usr/share/man/man1/random-report.1.gz" | grep -qx ".Os random-report $version" ||
    fail "$name's manual does not name random-report $version in its footer"
  zcat "$work/package/usr/share/doc/random-report/changelog.gz" | head -n 1 | grep -q "^random-report ($version) " ||
    fail "$name's changelog does not begin with $version"

  if [[ $arch != "$(dpkg --print-architecture)" ]]; then
    # The emulator the build's toolchain file found for its tests.
    local qemu
    qemu=$(cache_value "$build" QEMU_USER_EXECUTABLE)
    [[ -x $qemu ]] || fail "no qemu-user found for $name in $build"
    expect_report "$work/package/usr/bin/random-report" "$qemu" -L "/usr/$("$(compiler "$build")" -dumpmachine)"
    echo "package OK: $name (its program run under ${qemu##*/})"
  elif ((EUID != 0)); then
    expect_report "$work/package/usr/bin/random-report"
    echo "package OK: $name (installing it skipped: that needs root)"
  else
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q "$(realpath "$package")" >/dev/null
    expect_report /usr/bin/random-report
    [[ $(man -w random-report) == /usr/share/man/man1/random-report.1.gz ]] || fail "man does not find the installed manual"
    DEBIAN_FRONTEND=noninteractive apt-get purge -y -q random-report >/dev/null
    local path left=()
    while read -r path; do
      [[ $path == */ ]] || [[ ! -e ${path#.} ]] || left+=("${path#.}")
    done < <(dpkg-deb -c "$package" | awk '{ print $NF }')
    ((${#left[@]} == 0)) || fail "purging random-report left ${left[*]}"
    ! dpkg-query -W random-report >/dev/null 2>&1 || fail "random-report is still known to dpkg after its purge"
    echo "package OK: $name (installed, run, its manual found, purged)"
  fi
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
    (cd "$build" && sha256sum -c "$name.sha256")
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

  shopt -s nullglob
  packages=("$build"/random-report_*.deb)
  shopt -u nullglob
  for package in "${packages[@]}"; do
    check_package "$build" "$package"
    check_record "$build" "${package%.deb}.buildinfo" "$package"
  done
done
