#!/usr/bin/env bash
# Checks the release archives that the package steps wrote: each matches the
# checksum file beside it (as `sha256sum -c` reads it), and holds the layout
# its platform's users expect.
#
# usage: scripts/check-archives.sh BUILD_DIR...
set -euo pipefail
if (($# == 0)); then
  echo "usage: scripts/check-archives.sh BUILD_DIR..." >&2
  exit 2
fi

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

for build in "$@"; do
  shopt -s nullglob
  archives=("$build"/random-report-*.tar.gz "$build"/random-report-*.zip)
  shopt -u nullglob
  ((${#archives[@]})) || fail "no archive in $build"
  for archive in "${archives[@]}"; do
    name=${archive##*/}
    (cd "$build" && sha256sum -c "$name.sha256")
    folder=${name%.tar.gz}
    folder=${folder%.zip}
    case $name in
    *.tar.gz)
      expected=(bin/random-report share/doc/random-report/LICENSE share/doc/random-report/README.md
        share/man/man1/random-report.1)
      listed=$(tar -tzf "$archive" | grep -v '/$')
      ;;
    *.zip)
      expected=(LICENSE.txt README.txt random-report.exe)
      listed=$(unzip -Z1 "$archive" | grep -v '/$')
      ;;
    esac
    expected_listing=$(printf "$folder/%s\n" "${expected[@]}" | LC_ALL=C sort)
    [[ $(LC_ALL=C sort <<<"$listed") == "$expected_listing" ]] ||
      fail "$name holds"$'\n'"$listed"$'\n'"expected"$'\n'"$expected_listing"
    echo "layout OK: $name"
  done
done
