#!/usr/bin/env bash
# Checks each Debian package that the package steps wrote: it matches the
# checksum file beside it; it is laid out as Debian policy has it, with its
# control fields, Built-Using among them; it passes `lintian --pedantic`
# with no error or warning; and it ships the program it should, whose
# report is right: run here, or, for a package of another architecture,
# under its qemu-user. Installing, upgrading and purging the packages is
# the apt users' and piuparts' part, in scratch roots
# (scripts/checks/apt-repository.sh).
#
# usage: scripts/checks/packages.sh BUILD_DIR...
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
build_check packages "$@"

check_package() {
  local build=$1 package=$2 map=$3 name=${2##*/} version arch listing expected field tarball overrides changelog ran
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
-rw-r--r-- root/root ./usr/share/doc/random-report/THIRD-PARTY-NOTICES.gz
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
  # Built-Using names exactly the sources of what the program it ships
  # links: the source packages of the libraries and start files, at their
  # versions, and for a cross toolchain's the glibc and GCC it was built
  # from.
  local linked built_using sources
  linked=$(linked_in "$map") || exit
  sources=$(cut -f3 <<<"$linked" | sed 's/, /\n/g' | LC_ALL=C sort -u)
  built_using=$(dpkg-deb -f "$package" Built-Using | sed 's/, /\n/g' | LC_ALL=C sort)
  [[ $built_using == "$sources" ]] ||
    fail "$name's Built-Using names"$'\n'"$built_using"$'\n'"and the sources of what its program links are"$'\n'"$sources"
  (($(dpkg-deb -f "$package" Description | head -n 1 | wc -c) <= 80)) || fail "$name's synopsis is too long"
  (($(dpkg-deb -f "$package" Description | wc -l) > 1)) || fail "$name has no extended description"
  dpkg-deb --ctrl-tarfile "$package" | tar -t | grep -qx './md5sums' || fail "$name has no md5sums"

  clear_scratch
  dpkg-deb -x "$package" "$work/package"
  if [[ -f $build/dynamic/random-report ]]; then
    # Where the static program cannot be position-independent, the package
    # ships the build's dynamic one, stripped, which needs the C library.
    "$(cache_value "$build" CMAKE_STRIP)" -o "$work/expected" "$build/dynamic/random-report"
    cmp "$work/expected" "$work/package/usr/bin/random-report" ||
      fail "$name does not ship the build's dynamic program"
    [[ $(dpkg-deb -f "$package" Depends) =~ ^libc6\ \(\>=\ 2\.[0-9]+\)$ ]] ||
      fail "$name does not depend on the C library alone: '$(dpkg-deb -f "$package" Depends)'"
    zcat "$work/package/usr/share/doc/random-report/THIRD-PARTY-NOTICES.gz" | cmp - "$build/dynamic/THIRD-PARTY-NOTICES" ||
      fail "$name does not carry the notices of its own program"
  else
    # The archive that the build's manifest says the package is made from.
    tarball=$build/$(manifest_files "$build/build-manifest.json" debian-package | cut -f3)
    tar -xzf "$tarball" -C "$work" --wildcards '*/bin/random-report' '*/THIRD-PARTY-NOTICES'
    cmp "$work"/random-report-*/bin/random-report "$work/package/usr/bin/random-report" ||
      fail "$name does not ship the program of ${tarball##*/}"
    zcat "$work/package/usr/share/doc/random-report/THIRD-PARTY-NOTICES.gz" |
      cmp - "$work"/random-report-*/share/doc/random-report/THIRD-PARTY-NOTICES ||
      fail "$name does not carry the notices of ${tarball##*/}"
    [[ -z $(dpkg-deb -f "$package" Depends) ]] || fail "$name depends on other packages"
  fi
  zcat "$work/package/usr/share/man/man1/random-report.1.gz" | grep -qx ".Os random-report $version" ||
    fail "$name's manual does not name random-report $version in its footer"
  # Read whole, as head would close the pipe on zcat as it writes.
  changelog=$(zcat "$work/package/usr/share/doc/random-report/changelog.gz")
  [[ ${changelog%%$'\n'*} == "random-report ($version) "* ]] || fail "$name's changelog does not begin with $version"

  # Run in $(...), where set -e does not reach: report_run has said why.
  ran=$(report_run "$build" "$work/package/usr/bin/random-report" "$arch") || exit
  echo "package OK: $name ($ran)"
}

checked=0
for build in "$@"; do
  mapfile -t entries < <(release_files "$build" debian-package)
  for entry in "${entries[@]}"; do
    IFS=$'\t' read -r package _ map _ <<<"$entry"
    check_package "$build" "$package" "$map"
    checked=$((checked + 1))
  done
done
((checked)) || fail "no Debian package in $*"
echo "Debian packages OK: $checked"
