#!/usr/bin/env bash
# Makes a release of one commit in one folder, dist/random-report-VERSION/
# under the checkout's root, from a clean clone of the commit:
# - the source tarball, random-report-VERSION.tar.gz: git archive of the
#   commit under one top folder, with the commit's id and time in
#   packaging/source-commit.txt, compressed with gzip -n;
# - every archive, Debian package and build record that the release
#   presets (the package presets of CMakePresets.json) make;
# - their SBOMs, FILE.cdx.json and FILE.spdx.json beside each FILE;
# - the corresponding source of each library whose licence asks for it to
#   go with the program, as the SBOMs name it: the Debian source package
#   at exactly that version, its .dsc and the files it names, fetched
#   through apt and checked (packaging/debian-sources.sh). Where one cannot
#   be fetched, the release fails and names it; with
#   RANDOM_REPORT_MISSING_SOURCES=allow (for checks of this script on a
#   machine whose mirror lacks them) it is made anyway, not to be
#   published: MISSING-SOURCES.txt and the release notes name what it
#   lacks;
# - RELEASE-NOTES.md, the version's section of CHANGELOG.md;
# - index.html, the download page (packaging/release-page.py), and
#   verify-release, which checks what a user downloaded against the signed
#   SHA256SUMS;
# - with a signing key: random-report-archive-keyring.gpg, its public key,
#   and random-report-archive-keyring_VERSION_all.deb, the package that
#   installs it for apt (packaging/archive-keyring-package.sh);
# - apt/, an apt repository of the release's Debian packages
#   (packaging/apt-repository.sh), its Release signed with the key; without
#   one, unsigned;
# - with RANDOM_REPORT_APT_URL, the URL the repository is served from:
#   random-report.sources, the deb822 file that tells apt where it is and
#   which key signs it. Without it, there is none;
# - with the code-signing settings (packaging/authenticode.sh names them),
#   the zip's exe signed with Authenticode, and its signature alone beside
#   the zip, NAME.exe.sig; the zip's SBOMs and build record name the signed
#   bytes. A certificate that has expired or expires within 90 days, one
#   not for code signing, and a key not the certificate's are refused
#   before anything is built. Without them, the exe is unsigned;
# - with RANDOM_REPORT_RELEASE_URL, the URL under which each release's
#   folder is published (RELEASE_URL/random-report-VERSION/), which is the
#   project's home page: the winget manifests, winget/manifests/..., and
#   Scoop's, random-report.json (packaging/windows-manifests.py). Without
#   it, there are none. RANDOM_REPORT_APT_URL is set on its own, since the
#   repository is served at one URL for every release;
# - SHA256SUMS, the SHA-256 of every other file, apt/'s too, sorted by
#   name;
# - SHA256SUMS.asc, its armoured detached OpenPGP signature, made with the
#   key whose fingerprint RANDOM_REPORT_SIGNING_KEY gives, from the user's
#   keyring (GNUPGHOME is respected). Without it, the release is unsigned.
#   During a change of key, RANDOM_REPORT_NEXT_SIGNING_KEY names the next
#   one: SHA256SUMS and the repository are then signed by both, and the
#   keyring and its package carry both, so that users' apt trusts the next
#   key before a later release is signed by it alone (doc/releasing.md).
#   A key that has expired, or expires within 90 days, is refused: every
#   user's apt update would fail once it expires.
#
# RANDOM_REPORT_MAINTAINER, "Name <address>", is the maintainer that the
# Debian packages and the page name, to whom users write. A release
# without it, or whose address is at a domain kept for examples, is made
# but marked not for publication, as one that lacks sources is: the first
# line of its notes and the top of its page say why.
#
# REV is HEAD unless given. A tag must be vVERSION, with VERSION that of
# project() and the newest entry of CHANGELOG.md. RANDOM_REPORT_DIST, when
# set, is the folder to make the release folder in, instead of dist/.
# RANDOM_REPORT_RELEASE_PRESETS, when set, names the release presets to
# build, a few of them, for a trial release; it is all of them otherwise.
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
source "$root/packaging/lib/maintainer.sh"
rev=${1:-HEAD}
key=${RANDOM_REPORT_SIGNING_KEY-}
# The keys that sign the release: the signing key, and during a change of
# key the next one too, whose keyring package carries both.
keys=()
[[ -z $key ]] || keys+=("$key")
if [[ -n ${RANDOM_REPORT_NEXT_SIGNING_KEY-} ]]; then
  [[ -n $key ]] || fail "RANDOM_REPORT_NEXT_SIGNING_KEY is set, and RANDOM_REPORT_SIGNING_KEY is not"
  keys+=("$RANDOM_REPORT_NEXT_SIGNING_KEY")
fi
apt_url=${RANDOM_REPORT_APT_URL-}
release_url=${RANDOM_REPORT_RELEASE_URL-}
maintainer=${RANDOM_REPORT_MAINTAINER-}
# What makes a release one not to publish, each said at the top of its
# notes and its page.
unpublishable=()
if [[ -z $maintainer ]]; then
  unpublishable+=("RANDOM_REPORT_MAINTAINER is not set, so its packages name no maintainer to write to")
elif ! maintainer_valid "$maintainer"; then
  fail "RANDOM_REPORT_MAINTAINER is not one line 'Name <address>': '$maintainer'"
elif maintainer_reserved "$maintainer"; then
  unpublishable+=("its maintainer, $maintainer, has an address reserved for examples, which no one reads")
fi
codesign=
if [[ -n ${RANDOM_REPORT_CODESIGN_CERT-}${RANDOM_REPORT_CODESIGN_KEY-} ]]; then
  codesign=yes
  "$root/packaging/authenticode.sh" check || fail "the code-signing settings are refused"
fi
for signer in "${keys[@]}"; do
  # The primary key's expiry, in seconds since the epoch; empty for never.
  listing=$(gpg --batch --with-colons --list-secret-keys "$signer" 2>/dev/null) ||
    fail "no secret key $signer in the keyring"
  expires=$(awk -F: '$1 == "sec" { print $7; exit }' <<<"$listing")
  if [[ -n $expires ]] && ((expires < $(date +%s) + 90 * 86400)); then
    fail "the signing key $signer expires on $(date -u -d "@$expires" +%F), within 90 days or before: extend it first"
  fi
done
# One line of the .sources file, with nothing that could end or extend it.
url_pattern='^https?://[^[:space:]]+$'
for setting in RANDOM_REPORT_APT_URL RANDOM_REPORT_RELEASE_URL; do
  if [[ -n ${!setting-} && ! ${!setting} =~ $url_pattern ]]; then
    fail "$setting is not an http or https URL: '${!setting}'"
  fi
done
commit=$(git -C "$root" rev-parse --verify --quiet "$rev^{commit}") || fail "no commit '$rev'"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
clone=$work/random-report
clone_commit "$root" "$commit" "$clone"
mapfile -t presets < <("$clone/scripts/list-presets.sh" package)
((${#presets[@]})) || fail "no package presets in CMakePresets.json"
if [[ -n ${RANDOM_REPORT_RELEASE_PRESETS-} ]]; then
  for preset in $RANDOM_REPORT_RELEASE_PRESETS; do
    printf '%s\n' "${presets[@]}" | grep -qx -- "$preset" || fail "'$preset' is not a release preset"
  done
  read -ra presets <<<"$RANDOM_REPORT_RELEASE_PRESETS"
fi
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

# The dates of the archives, the signatures and the repository: the
# commit's, as the builds have them.
SOURCE_DATE_EPOCH=$(cmake -DSOURCE_DIR="$clone" -P "$clone/packaging/source-commit.cmake" | sed -n 2p)
export SOURCE_DATE_EPOCH
windows_zips=()
for preset in "${presets[@]}"; do
  echo "release: $preset"
  mapfile -t files < <("$clone/scripts/build-release-files.sh" "$preset")
  cp "${files[@]}" "$dist/"
  for file in "${files[@]}"; do
    [[ $file == *.zip ]] || continue
    zip=${file##*/}
    windows_zips+=("$preset=$dist/$zip")
    [[ -n $codesign ]] || continue
    "$clone/packaging/authenticode.sh" sign "$clone/build/$preset/release-facts.txt" "$dist/$zip" \
      "$release_url" || fail "could not sign the exe of $zip"
    echo "release: $zip: its exe signed with Authenticode; the signature alone in ${zip%.zip}.exe.sig"
  done
done
if [[ -z $codesign ]]; then
  echo "release: the code-signing settings are not set: the Windows exe is UNSIGNED"
elif [[ -z ${RANDOM_REPORT_CODESIGN_TSA-} ]]; then
  echo "release: no time-stamping authority (RANDOM_REPORT_CODESIGN_TSA): the exe's signature will not outlive its certificate"
fi

# The sources that the SBOMs say go with the release.
mapfile -t sources < <(python3 "$clone/packaging/sbom.py" corresponding-sources "$dist"/*.cdx.json)
missing=()
if ((${#sources[@]})); then
  echo "release: the Debian source packages ${sources[*]}"
  if ! "$clone/packaging/debian-sources.sh" "$dist" "${sources[@]}" 2>"$work/sources.log"; then
    cat "$work/sources.log" >&2
    mapfile -t missing < <(sed -n 's/^debian-sources.sh: cannot fetch the Debian source package //p' "$work/sources.log")
    ((${#missing[@]})) || fail "the sources could not be fetched"
    missing_list=$(printf '%s, ' "${missing[@]}" | sed 's/, $//')
    [[ ${RANDOM_REPORT_MISSING_SOURCES-} == allow ]] ||
      fail "cannot fetch the source of $missing_list, which the release must carry"
    printf '%s\n' "${missing[@]}" >"$dist/MISSING-SOURCES.txt"
    unpublishable+=("it lacks the corresponding source of $missing_list")
    echo "release: NOT FOR PUBLICATION: it lacks the sources in MISSING-SOURCES.txt (RANDOM_REPORT_MISSING_SOURCES=allow)" >&2
  fi
fi

# The version's section of the changelog, without its heading; and what
# the release carries beside the programs.
notes=$(changelog_section "$clone/CHANGELOG.md" "$version")
[[ -n $notes ]] || fail "CHANGELOG.md has no section for $version"
{
  if ((${#unpublishable[@]})); then
    echo "**Not for publication: $(printf '%s; ' "${unpublishable[@]}" | sed 's/; $//').**"
    echo
  fi
  echo "$notes"
  echo
  echo "Each archive and package has its SBOMs beside it: FILE.cdx.json (CycloneDX 1.6) and FILE.spdx.json (SPDX 2.3)."
  if [[ -n $codesign ]]; then
    for entry in "${windows_zips[@]}"; do
      zip=${entry##*/}
      echo "The Windows exe in $zip is signed with Authenticode, and its signature is also here alone, as ${zip%.zip}.exe.sig."
    done
    if [[ -z ${RANDOM_REPORT_CODESIGN_TSA-} ]]; then
      echo "The signature has no timestamp: it will not be valid after its certificate expires, on $(date -u -d "$(openssl x509 -in "$RANDOM_REPORT_CODESIGN_CERT" -noout -enddate | sed 's/^notAfter=//')" +%F)."
    fi
  else
    echo "The Windows exe is not signed."
  fi
  if ((${#sources[@]} > ${#missing[@]})); then
    echo "The corresponding source of the libraries whose licences ask for it is here as Debian source packages:"
    for dsc in "$dist"/*.dsc; do
      echo "- ${dsc##*/} and the files it names"
    done
  fi
} >"$dist/RELEASE-NOTES.md"

# What winget and Scoop install the zip from.
printf '%s\n' "$notes" >"$work/notes.md"
if [[ -n $release_url ]]; then
  for entry in "${windows_zips[@]}"; do
    python3 "$clone/packaging/windows-manifests.py" "$clone/build/${entry%%=*}/release-facts.txt" "${entry#*=}" \
      "$release_url" "$work/notes.md" "$dist"
  done
  echo "release: winget/ and random-report.json, the winget and Scoop manifests, name $release_url"
else
  echo "release: RANDOM_REPORT_RELEASE_URL is not set: no winget or Scoop manifests"
fi

# The apt repository, and what a user needs to trust it.
if [[ -n $key ]]; then
  keyring=$dist/random-report-archive-keyring.gpg
  : >"$keyring"
  for signer in "${keys[@]}"; do
    size=$(stat -c %s "$keyring")
    gpg --batch --export "$signer" >>"$keyring"
    (($(stat -c %s "$keyring") > size)) || fail "gpg could not export the public key $signer"
  done
  "$clone/packaging/archive-keyring-package.sh" "$clone/CHANGELOG.md" "$version" \
    "$dist/random-report-archive-keyring.gpg" "$dist" >/dev/null
fi
"$clone/packaging/apt-repository.sh" "$dist" "${keys[@]}"
if [[ -n $key ]]; then
  echo "release: apt/, the apt repository, signed with ${keys[*]}"
else
  echo "release: RANDOM_REPORT_SIGNING_KEY is not set: the apt repository is UNSIGNED, and there is no keyring package"
fi
if [[ -n $apt_url ]]; then
  printf '%s\n' "Types: deb" "URIs: $apt_url" "Suites: stable" "Components: main" \
    "Signed-By: /usr/share/keyrings/random-report-archive-keyring.gpg" >"$dist/random-report.sources"
  echo "release: random-report.sources names $apt_url"
else
  echo "release: RANDOM_REPORT_APT_URL is not set: no random-report.sources"
fi

# The download page, and the script that checks what a user downloaded.
install -m 755 "$clone/packaging/verify-release" "$dist/verify-release"
page_options=()
for signer in "${keys[@]}"; do
  page_options+=(--fingerprint "$signer")
done
[[ -z $maintainer ]] || page_options+=(--contact "$maintainer")
for reason in "${unpublishable[@]}"; do
  page_options+=(--not-for-publication "$reason")
done
python3 "$clone/packaging/release-page.py" "$dist" "$clone/README.md" "$work/notes.md" "$commit" "${page_options[@]}"
echo "release: index.html, the download page"

(cd "$dist" && find . -type f ! -name 'SHA256SUMS*' -printf '%P\n' | LC_ALL=C sort |
  xargs -d '\n' sha256sum >SHA256SUMS)
if [[ -n $key ]]; then
  signers=()
  for signer in "${keys[@]}"; do
    signers+=(--local-user "$signer")
  done
  gpg --batch --yes --quiet "${signers[@]}" --armor --detach-sign \
    --output "$dist/SHA256SUMS.asc" "$dist/SHA256SUMS" || fail "gpg could not sign SHA256SUMS"
  echo "release: SHA256SUMS signed with ${keys[*]}"
else
  echo "release: RANDOM_REPORT_SIGNING_KEY is not set: this release is UNSIGNED (no SHA256SUMS.asc)"
fi
for reason in "${unpublishable[@]}"; do
  echo "release: NOT FOR PUBLICATION: $reason" >&2
done
echo "release: $(find "$dist" -type f | wc -l) files in $dist"
