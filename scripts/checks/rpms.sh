#!/usr/bin/env bash
# Checks each RPM that the package steps wrote: it is of the architecture
# that its platform's row names, and of the project's version; it installs
# exactly the program, byte for byte the one of the tar.gz it is made from,
# the manual, LICENSE as a licence file, and the README, changelog and
# notices of that tar.gz; it requires nothing but rpm's own features (a
# static program needs no loader, which rpm's automatic dependencies would
# ask for); its changelog begins with its version; and its program runs,
# here or under the build's qemu-user.
#
# usage: scripts/checks/rpms.sh BUILD_DIR...
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
build_check rpms "$@"

check_rpm() {
  local build=$1 package=$2 name=${2##*/} manifest=$1/build-manifest.json tarball version arch unpacked
  version=$(manifest_value "$manifest" .version)
  arch=$(manifest_value "$manifest" .platform.rpm_arch)
  tarball=$build/$(manifest_files "$manifest" rpm-package | awk -F'\t' -v name="$name" '$1 == name { print $3 }')
  [[ $(rpm -qp --qf '%{NAME} %{VERSION} %{ARCH} %{OS}' "$package") == "random-report $version $arch linux" ]] ||
    fail "$name is not random-report $version for $arch Linux: $(rpm -qp --qf '%{NAME} %{VERSION} %{ARCH} %{OS}' "$package")"

  clear_scratch
  tar -xzf "$tarball" -C "$work"
  unpacked=$(echo "$work"/random-report-*/)
  mkdir "$work/package"
  # Through a file: cpio stops reading at the archive's trailer, and
  # rpm2cpio writing on after it would end with SIGPIPE, which pipefail
  # takes for a failure (exit 141, seen once under load).
  rpm2cpio "$package" >"$work/package.cpio"
  (cd "$work/package" && cpio --quiet -idm <"$work/package.cpio")
  [[ $(cd "$work/package" && find . -type f | sort) == "$(printf '%s\n' ./usr/bin/random-report \
    ./usr/share/doc/random-report/{CHANGELOG.md,README.md,THIRD-PARTY-NOTICES} \
    ./usr/share/licenses/random-report/LICENSE ./usr/share/man/man1/random-report.1.gz)" ]] ||
    fail "$name does not install what it should: $(cd "$work/package" && find . -type f | sort | tr '\n' ' ')"
  cmp "$unpacked/bin/random-report" "$work/package/usr/bin/random-report" ||
    fail "$name does not ship the program of ${tarball##*/}"
  for file in README.md CHANGELOG.md THIRD-PARTY-NOTICES; do
    cmp "$unpacked/share/doc/random-report/$file" "$work/package/usr/share/doc/random-report/$file" ||
      fail "$name's $file is not that of ${tarball##*/}"
  done
  cmp "$unpacked/share/doc/random-report/LICENSE" "$work/package/usr/share/licenses/random-report/LICENSE" ||
    fail "$name's LICENSE is not that of ${tarball##*/}"
  zcat "$work/package/usr/share/man/man1/random-report.1.gz" | cmp - "$unpacked/share/man/man1/random-report.1" ||
    fail "$name's manual is not that of ${tarball##*/}"
  [[ $(rpm -qp --qf '[%{FILEFLAGS:fflags} %{FILENAMES}\n]' "$package" | awk '$1 ~ /l/ { print $2 }') == \
    /usr/share/licenses/random-report/LICENSE ]] || fail "$name does not mark LICENSE, alone, as its licence"
  local required changelog ran
  required=$(rpm -qp --requires "$package" | grep -v '^rpmlib(' || true)
  [[ -z $required ]] || fail "$name requires more than rpm's own features: $required"
  # Read whole: head would close the pipe on rpm as it writes, which
  # pipefail takes for a failure.
  changelog=$(rpm -qp --changelog "$package" 2>/dev/null)
  [[ ${changelog%%$'\n'*} == *" - $version-1" ]] || fail "$name's changelog does not begin with $version"

  # Run in $(...), where set -e does not reach: report_run has said why.
  ran=$(report_run "$build" "$work/package/usr/bin/random-report" "$(manifest_value "$manifest" .platform.debian_arch)") ||
    exit
  echo "RPM OK: $name ($ran)"
}

checked=0
for build in "$@"; do
  mapfile -t entries < <(release_files "$build" rpm-package)
  for entry in "${entries[@]}"; do
    check_rpm "$build" "${entry%%$'\t'*}"
    checked=$((checked + 1))
  done
done
((checked)) || fail "no RPM in $*"
echo "RPMs OK: $checked"
