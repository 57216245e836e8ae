#!/usr/bin/env bash
# Makes a release of one commit in one folder, dist/random-report-VERSION/
# under the checkout's root, from a clean clone of the commit:
# - the source tarball, random-report-VERSION.tar.gz: git archive of the
#   commit under one top folder, with the commit's id and time in
#   packaging/source-commit.txt, compressed with gzip -n;
# - every archive, Debian package and build record that the release
#   presets (the package presets of CMakePresets.json) make;
# - RELEASE-NOTES.md, the version's section of CHANGELOG.md;
# - SHA256SUMS, the SHA-256 of every other file, sorted by name;
# - SHA256SUMS.asc, its armoured detached OpenPGP signature, made with the
#   key whose fingerprint RANDOM_REPORT_SIGNING_KEY gives, from the user's
#   keyring (GNUPGHOME is respected). Without it, the release is unsigned.
#
# REV is HEAD unless given. A tag must be vVERSION, with VERSION that of
# project() and the newest entry of CHANGELOG.md. RANDOM_REPORT_DIST, when
# set, is the folder to make the release folder in, instead of dist/.
#
# usage: scripts/release.sh [REV]
set -euo pipefail
if (($# > 1)) || [[ ${1-} == -* ]]; then
  echo "usage: scripts/release.sh [REV]" >&2
  exit 2
fi
fail() {
  echo "release: $*" >&2
  exit 1
}
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$root/scripts/lib/clone.sh"
source "$root/packaging/lib/changelog.sh"
source "$root/packaging/lib/facts.sh"
rev=${1:-HEAD}
commit=$(git -C "$root" rev-parse --verify --quiet "$rev^{commit}") || fail "no commit '$rev'"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
clone=$work/random-report
clone_commit "$root" "$commit" "$clone"
mapfile -t presets < <("$clone/scripts/list-presets.sh" package)
((${#presets[@]})) || fail "no package presets in CMakePresets.json"
# The version is project()'s, as the first preset's configure step has it.
(cd "$clone" && cmake --preset "${presets[0]}" -DBUILD_TESTING=OFF >/dev/null)
version=$(fact "$clone/build/${presets[0]}/release-facts.txt" version)
[[ -n $version ]] || fail "the configure step of ${presets[0]} gives no version"
newest=$(changelog_newest "$clone/CHANGELOG.md")
if git -C "$root" rev-parse --verify --quiet "refs/tags/$rev" >/dev/null; then
  [[ $rev == "v$version" ]] || fail "tag $rev does not name project()'s version, $version"
  [[ $newest == "$version" ]] || fail "tag $rev is not CHANGELOG.md's newest release, $newest"
fi

dist=${RANDOM_REPORT_DIST:-$root/dist}/random-report-$version
echo "release: random-report $version, commit $commit, into $dist"
# The folder holds this release alone, made anew.
rm -rf "$dist"
mkdir -p "$dist"

git -C "$clone" archive --format=tar --prefix="random-report-$version/" "$commit" | gzip -n -9 \
  >"$dist/random-report-$version.tar.gz"

for preset in "${presets[@]}"; do
  echo "release: $preset"
  "$clone/scripts/build-release-files.sh" "$preset" | while read -r file; do
    cp "$file" "$dist/"
  done
done

# The version's section of the changelog, without its heading.
changelog_section "$clone/CHANGELOG.md" "$version" >"$dist/RELEASE-NOTES.md"
[[ -s $dist/RELEASE-NOTES.md ]] || fail "CHANGELOG.md has no section for $version"

(cd "$dist" && find . -maxdepth 1 -type f ! -name 'SHA256SUMS*' -printf '%f\n' | LC_ALL=C sort |
  xargs -d '\n' sha256sum >SHA256SUMS)
if [[ -n ${RANDOM_REPORT_SIGNING_KEY-} ]]; then
  gpg --batch --yes --quiet --local-user "$RANDOM_REPORT_SIGNING_KEY" --armor --detach-sign \
    --output "$dist/SHA256SUMS.asc" "$dist/SHA256SUMS" || fail "gpg could not sign SHA256SUMS"
  echo "release: SHA256SUMS signed with $RANDOM_REPORT_SIGNING_KEY"
else
  echo "release: RANDOM_REPORT_SIGNING_KEY is not set: this release is UNSIGNED (no SHA256SUMS.asc)"
fi
echo "release: $(find "$dist" -type f | wc -l) files in $dist"
