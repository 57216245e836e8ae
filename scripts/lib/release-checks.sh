# What the checks of the release files share; sourced by them, each
# taking the build directories to check as its arguments.
if (($# == 0)); then
  echo "usage: scripts/${0##*/} BUILD_DIR..." >&2
  exit 2
fi
# dpkg's messages, read by them, in their one untranslated form.
export LC_ALL=C
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

# cache_value BUILD NAME: a variable of the build's CMake cache.
cache_value() {
  sed -n "s/^$2:[A-Z]*=//p" "$1/CMakeCache.txt"
}

# compiler BUILD: the build's C++ compiler.
compiler() {
  sed -n 's/^set(CMAKE_CXX_COMPILER "\(.*\)")$/\1/p' "$1"/CMakeFiles/*/CMakeCXXCompiler.cmake
}

source "$root/cmake/dpkg_owners.sh"

# owners FILE...: each FILE's Debian package, its first owner, as
# "PATH<tab>name (= version)", PATH as dpkg lists it.
owners() {
  local file path paths=() package
  for file; do
    # A program the compiler finds on PATH is named without its directory.
    path=$(realpath -e "$(command -v "$file" || echo "$file")") || fail "$file does not exist"
    paths+=("$path")
  done
  dpkg_owners "${paths[@]}" | awk -F'\t' '!seen[$2]++' | while IFS=$'\t' read -r package path; do
    printf '%s\t%s (= %s)\n' "$path" "$package" "$(dpkg-query -W -f='${Version}' "$package")"
  done
}

# expect_report PROGRAM [LAUNCHER...]: the program writes a whole, correct
# report, as the end-to-end test checks it.
expect_report() {
  local program=$1
  shift
  bash "$root/test/e2e.sh" report "$program" /nonexistent "$@" >/dev/null || fail "$program did not write a correct report"
}
