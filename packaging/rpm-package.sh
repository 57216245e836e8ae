#!/usr/bin/env bash
# Makes the RPM of a Linux release from its tar.gz with rpmbuild, from
# packaging/rpm/random-report.spec: the tar.gz's static program, byte for
# byte, its manual, LICENSE and the notices, dated SOURCE_DATE_EPOCH. Its
# summary and description are those of packaging/debian/control, its
# changelog is made from CHANGELOG.md, its Packager is the maintainer
# (RANDOM_REPORT_MAINTAINER where it is set), and its License names the
# project's licence and those of the code linked in. Writes PACKAGE, the
# name the build's manifest gives it, signed with rpmsign by
# RANDOM_REPORT_SIGNING_KEY where it is set (the release's key, which a
# release sets; during a change of key, the key being replaced, so that
# users who hold it alone can still install it), or, with
# RANDOM_REPORT_RPM_SIGNATURES, a folder of a release's RPMs, with the
# signature of the release's package of this name; unsigned otherwise.
#
# usage: SOURCE_DATE_EPOCH=SECONDS rpm-package.sh MANIFEST TARBALL PACKAGE
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/lib/changelog.sh"
source "$here/lib/maintainer.sh"
source "$here/lib/manifest.sh"
source "$here/lib/package.sh"
package_start rpm-package.sh "$@"
version=$(manifest version) arch=$(manifest platform rpm_arch)
control=$(debian_control "$here/debian/control")
packager=$(sed -n 's/^Maintainer: //p' <<<"$control")
# The binary package's description, its continuation lines unindented and
# its blank-line dots blank.
summary=$(awk '/^Package: random-report$/ { package = 1 } package && /^Description: / { sub(/^Description: /, ""); print; exit }' <<<"$control")
awk '/^Package: random-report$/ { package = 1; next } package && /^Description: / { inside = 1; next }
  inside && /^ / { sub(/^ /, ""); if ($0 == ".") $0 = ""; print; next } inside { exit }' <<<"$control" |
  sed 's/ *\${random-report:Linking}/The program is linked statically and needs nothing beside it./' >"$work/description"
newest=$(changelog_newest "$release/share/doc/random-report/CHANGELOG.md")
[[ $newest == "$version" ]] || {
  echo "rpm-package.sh: the newest release in CHANGELOG.md is '$newest', the project's version $version" >&2
  exit 1
}
# An entry a release, newest first, each change an item. Release dates are
# days.
awk -v packager="$packager" '
  /^## \[/ {
    release = $2; gsub(/[][]/, "", release)
    cmd = "date -u -d " $4 " \"+%a %b %d %Y\""; cmd | getline day; close(cmd)
    if (entries++) print ""
    printf "* %s %s - %s-1\n", day, packager, release
    next
  }
  release == "" { next }
  /^- / { if (item != "") print item; item = $0; next }
  /^  [^ ]/ { sub(/^ +/, ""); item = item " " $0; next }
  { if (item != "") print item; item = "" }
  END { if (item != "") print item }' "$release/share/doc/random-report/CHANGELOG.md" >"$work/changelog"

mkdir "$work/top"
rpmbuild -bb --quiet --target "$arch-linux" \
  --define "_topdir $work/top" --define "rr_tree $release" --define "rr_version $version" \
  --define "rr_summary ${summary^}" --define "rr_packager $packager" \
  --define "rr_licence $(python3 "$here/components.py" licence "$(manifest program components)")" \
  --define "rr_description $work/description" --define "rr_changelog $work/changelog" \
  "$here/rpm/random-report.spec" >"$work/rpmbuild.log" 2>&1 || {
  cat "$work/rpmbuild.log" >&2
  echo "rpm-package.sh: rpmbuild failed" >&2
  exit 1
}
built=("$work"/top/RPMS/*/*.rpm)
[[ ${#built[@]} == 1 && -f ${built[0]} ]] || {
  echo "rpm-package.sh: rpmbuild made no one package" >&2
  exit 1
}
# Signed as it is made, so that its SBOMs and build record describe the
# package that ships: by the release's key, or, in a packager's build of a
# release, with the release's own signature, where the release's package
# is this one's bytes but for it.
if [[ -n ${RANDOM_REPORT_RPM_SIGNATURES-} ]]; then
  signed=$RANDOM_REPORT_RPM_SIGNATURES/${package##*/}
  [[ -f $signed ]] || {
    echo "rpm-package.sh: RANDOM_REPORT_RPM_SIGNATURES has no ${package##*/}" >&2
    exit 1
  }
  python3 "$here/release_kit.py" rpm-signed "${built[0]}" "$signed" || {
    echo "rpm-package.sh: $signed is not this build's package, signed" >&2
    exit 1
  }
  cp "$signed" "$package"
  exit 0
fi
if [[ -n ${RANDOM_REPORT_SIGNING_KEY-} ]]; then
  rpmsign --addsign --define "_gpg_name $RANDOM_REPORT_SIGNING_KEY" --define "__gpg $(command -v gpg)" \
    "${built[0]}" </dev/null >"$work/rpmsign.log" 2>&1 || {
    cat "$work/rpmsign.log" >&2
    echo "rpm-package.sh: rpmsign could not sign the package with $RANDOM_REPORT_SIGNING_KEY" >&2
    exit 1
  }
fi
mv "${built[0]}" "$package"
