#!/usr/bin/env bash
# Checks the whole trial release in DIR (trial-releases.sh), signed by a key
# and the next during a change of key, as its users and packagers use it:
# release.py's refusals, the model against the folder, the signatures, no
# secret key, the corresponding sources, the apt and RPM repositories, the
# maintainer, and the repositories and keyring package made again from the
# release's sources. What each proves, and against what, is in
# doc/building.md.
#
# usage: scripts/checks/release.sh DIR
set -euo pipefail
if (($# != 1)); then
  echo "usage: scripts/checks/release.sh DIR" >&2
  exit 2
fi
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/lib.sh"
source "$1/trial.env"
root=$(cd "$here/../.." && pwd)
scratch_folder release

# The refusals' throwaway keys: no passphrase, for the check alone, gone
# with it.
bare_key=$(throwaway_key "random-report release check" 1y)
soon_key=$(throwaway_key "random-report release check, expiring soon" 30d)
[[ -n $bare_key && -n $soon_key ]] || fail "no throwaway signing keys were made"

# Each bad setting, refused before anything is built, in one line that
# names it: refused WHAT EXPECTED SETTING=VALUE...; the release's folder
# must not even be made.
refused() {
  local what=$1 expected=$2 dist=$work/refused
  shift 2
  rm -rf "$dist"
  refuses release.py "$what" "$expected" "$work/refused.log" \
    env RANDOM_REPORT_DIST="$dist" "$@" "$root/scripts/release.py" HEAD
  [[ ! -e $dist ]] || fail "release.py refused $what only once it had started: it made $dist"
  (($(grep -c . "$work/refused.log") == 1)) || {
    cat "$work/refused.log" >&2
    fail "release.py refused $what in more than one line"
  }
  echo "release OK: refused before anything is built, $what: $(cat "$work/refused.log")"
}
refused "a key that expires within 90 days" "expires on ($(date -u -d '+30 days' +%F)|$(date -u -d '+29 days' +%F))" \
  RANDOM_REPORT_SIGNING_KEY="$soon_key"
refused "a key that names no secret key" "RANDOM_REPORT_SIGNING_KEY is '0123ABCD', which names no secret key" \
  RANDOM_REPORT_SIGNING_KEY=0123ABCD
refused "a user ID that names two keys" "which names [0-9]+ secret keys" \
  RANDOM_REPORT_SIGNING_KEY="random-report release check"
refused "the same key twice" "both name $bare_key" \
  RANDOM_REPORT_SIGNING_KEY="$bare_key" RANDOM_REPORT_NEXT_SIGNING_KEY="${bare_key: -16}"
refused "a next key alone" "RANDOM_REPORT_NEXT_SIGNING_KEY is set, and RANDOM_REPORT_SIGNING_KEY is not" \
  RANDOM_REPORT_NEXT_SIGNING_KEY="$bare_key"
refused "a preset that is none" "names 'linux-vax', which is not a release preset: they are release, " \
  RANDOM_REPORT_RELEASE_PRESETS="release,linux-vax"
refused "a preset twice" "names a preset twice" RANDOM_REPORT_RELEASE_PRESETS="release release"
refused "a URL with a line break in it" "RANDOM_REPORT_APT_URL is not an http or https URL" \
  RANDOM_REPORT_APT_URL=$'http://127.0.0.1/\nSigned-By: /tmp/key'
refused "a release URL that is no URL" "RANDOM_REPORT_RELEASE_URL is not an http or https URL" \
  RANDOM_REPORT_RELEASE_URL="ftp://127.0.0.1/random-report"
refused "a maintainer of two lines" "RANDOM_REPORT_MAINTAINER is not one line 'Name <address>'" \
  RANDOM_REPORT_MAINTAINER=$'A <a@random-report.org>\nX-Field: added'
refused "an image repository that is a URL" "RANDOM_REPORT_IMAGE is not a registry's repository" \
  RANDOM_REPORT_IMAGE="https://127.0.0.1/random-report latest"
refused "missing sources other than allowed" "RANDOM_REPORT_MISSING_SOURCES is 'yes': it is 'allow', or unset" \
  RANDOM_REPORT_MISSING_SOURCES=yes
refused "a minisign key that is no file" "minisign cannot read the secret key" \
  RANDOM_REPORT_MINISIGN_KEY="$work/no-such.key"
refused "an exe signature that is no file" "RANDOM_REPORT_CODESIGN_SIGNATURE is '$work/no-such.sig', which is no file" \
  RANDOM_REPORT_CODESIGN_SIGNATURE="$work/no-such.sig" RANDOM_REPORT_CODESIGN_MSI_SIGNATURE="$work/no-such.sig"
refused "an exe signature without the installer's" "RANDOM_REPORT_CODESIGN_SIGNATURE and RANDOM_REPORT_CODESIGN_MSI_SIGNATURE go together" \
  RANDOM_REPORT_CODESIGN_SIGNATURE="$root/LICENSE"
gpg --batch --armor --export "$bare_key" >"$work/one-rebuilder.asc"
refused "rebuilders' keys that gpg cannot read" "RANDOM_REPORT_REBUILDERS is '$root/LICENSE', in which gpg reads no OpenPGP public key" \
  RANDOM_REPORT_SIGNING_KEY="$bare_key" RANDOM_REPORT_REBUILDERS="$root/LICENSE"
refused "more rebuilds required than rebuilders" "RANDOM_REPORT_REBUILDS_REQUIRED is 2, and RANDOM_REPORT_REBUILDERS names 1 rebuilders' keys" \
  RANDOM_REPORT_SIGNING_KEY="$bare_key" RANDOM_REPORT_REBUILDERS="$work/one-rebuilder.asc" RANDOM_REPORT_REBUILDS_REQUIRED=2
refused "rebuilds required of no rebuilders" "RANDOM_REPORT_REBUILDS_REQUIRED is 1, and RANDOM_REPORT_REBUILDERS names 0" \
  RANDOM_REPORT_SIGNING_KEY="$bare_key" RANDOM_REPORT_REBUILDS_REQUIRED=1
refused "rebuilders of an unsigned release" "RANDOM_REPORT_REBUILDERS is set, and RANDOM_REPORT_SIGNING_KEY is not" \
  RANDOM_REPORT_REBUILDERS="$work/one-rebuilder.asc"
refused "RPM signatures that are no folder" "RANDOM_REPORT_RPM_SIGNATURES is '$work/no-such', which is no folder" \
  RANDOM_REPORT_RPM_SIGNATURES="$work/no-such"

# --help names every setting that the release and its packaging read.
"$root/scripts/release.py" --help >"$work/help.log" || fail "release.py --help fails"
for name in $(grep -ohE 'RANDOM_REPORT_[A-Z0-9_]+' "$root/scripts/release.py" "$root"/packaging/*.py | sort -u); do
  grep -q "^  $name" "$work/help.log" || fail "release.py --help does not name $name, which the release reads"
done
echo "release OK: release.py --help names each of the $(grep -c '^  RANDOM_REPORT_' "$work/help.log") settings it and the packaging read"

# Without the URL settings but the release's, for the x86_64 packages
# alone, signed by the key named by its short key ID: no
# random-report.sources or random-report.repo, naming no placeholder, and
# no winget or Scoop manifests, which need the Windows zip; the release
# says so of each, and names the key's fingerprint.
env -u RANDOM_REPORT_APT_URL -u RANDOM_REPORT_RPM_URL RANDOM_REPORT_DIST=$work/bare \
  RANDOM_REPORT_SIGNING_KEY="${bare_key: -8}" RANDOM_REPORT_RELEASE_URL=http://127.0.0.1/random-report \
  RANDOM_REPORT_RELEASE_PRESETS=release, RANDOM_REPORT_MISSING_SOURCES=allow "$root/scripts/release.py" HEAD \
  >"$work/bare.log" 2>&1 || {
  cat "$work/bare.log" >&2
  fail "release.py could not make a release without the URL settings, signed by a short key ID"
}
grep -qx "release.py: RANDOM_REPORT_SIGNING_KEY ${bare_key: -8} is the key $bare_key" "$work/bare.log" ||
  fail "release.py does not say which key a short key ID names"
[[ $(jq -r '.fingerprints | join(" ")' "$work/bare"/random-report-*/release.json) == "$bare_key" ]] ||
  fail "a release signed by a short key ID does not name its fingerprint in release.json"
for unset in APT_URL:random-report.sources RPM_URL:random-report.repo; do
  [[ -z $(find "$work/bare" -name "${unset#*:}") ]] || fail "a release made without RANDOM_REPORT_${unset%%:*} has a ${unset#*:}"
  grep -q "RANDOM_REPORT_${unset%%:*} is not set: no ${unset#*:}" "$work/bare.log" ||
    fail "a release made without RANDOM_REPORT_${unset%%:*} does not say that it has no ${unset#*:}"
done
[[ -z $(find "$work/bare" -name winget -o -name random-report.json) ]] ||
  fail "a release without the Windows zip has winget or Scoop manifests"
grep -qx "release.py: no release preset makes the Windows zip (windows-x86): no winget or Scoop manifests" "$work/bare.log" ||
  fail "a release without the Windows zip does not say that it has no winget or Scoop manifests"
rm -rf "$work/bare"
echo "release OK: a release signed by a short key ID names its fingerprint; without the URL settings it has no .sources or .repo file, without the Windows zip no winget or Scoop manifests, and says so"

# Unsigned, with the apt URL: no random-report.sources, whose Signed-By
# would name a keyring that the release lacks; its notes name each
# signature it lacks.
env -u RANDOM_REPORT_SIGNING_KEY RANDOM_REPORT_DIST=$work/unsigned RANDOM_REPORT_APT_URL=http://127.0.0.1/apt/ \
  RANDOM_REPORT_RELEASE_PRESETS=release RANDOM_REPORT_MISSING_SOURCES=allow "$root/scripts/release.py" HEAD \
  >"$work/unsigned.log" 2>&1 || {
  cat "$work/unsigned.log" >&2
  fail "release.py could not make an unsigned release"
}
[[ -z $(find "$work/unsigned" -name random-report.sources) ]] || fail "an unsigned release has a random-report.sources"
grep -q "RANDOM_REPORT_SIGNING_KEY is not set: no random-report.sources" "$work/unsigned.log" ||
  fail "an unsigned release does not say that it has no random-report.sources"
for lacking in "no OpenPGP signature" "no minisign signature"; do
  grep -q "^SHA256SUMS has $lacking" "$work/unsigned"/random-report-*/RELEASE-NOTES.md ||
    fail "the notes of an unsigned release do not say that SHA256SUMS has $lacking"
  grep -q "SHA256SUMS has $lacking" "$work/unsigned"/random-report-*/index.html ||
    fail "the page of an unsigned release does not say that SHA256SUMS has $lacking"
done
rm -rf "$work/unsigned"
echo "release OK: an unsigned release has no .sources, and its notes and page name each signature it lacks"

# The whole trial release, its URLs the server's; its maintainer, at a
# domain that is reserved, marks it not for publication, and the keyring
# package made again below is given the same. Its keys' public halves, as
# its users have them.
dist=$later version=$later_version
apt_url=$repositories/apt/later/ rpm_url=$repositories/rpm/later/
export RANDOM_REPORT_MAINTAINER=$maintainer
gpg --batch --quiet --import "$dist/random-report-archive-keyring.gpg" 2>/dev/null || fail "gpg cannot read the release's keyring"

# The sources of the commit the release is of, from its source tarball:
# the packaging that makes its repositories again below.
source_tree=$later_sources

cd "$dist"
[[ -s SHA256SUMS && -s SHA256SUMS.asc ]] || fail "the release has no SHA256SUMS or no SHA256SUMS.asc"
python3 "$here/release_model.py" "$dist" || fail "release.json does not describe the release as it is"
# A file that the model gives a kind it is not, as a writer's fault would,
# fails the model's check, which knows the kinds apart itself.
mkdir "$work/wrong-kind"
cp -al "$dist/." "$work/wrong-kind/"
rm "$work/wrong-kind/release.json"
jq '(.files[] | select(.kind == "sbom-spdx") | .kind) |= "sbom-cyclonedx"' "$dist/release.json" >"$work/wrong-kind/release.json"
! python3 "$here/release_model.py" "$work/wrong-kind" 2>"$work/wrong-kind.log" ||
  fail "release_model.py passes a model that gives an SPDX SBOM the kind of a CycloneDX one"
grep -q "spdx.json is not a file of the kind sbom-cyclonedx" "$work/wrong-kind.log" ||
  fail "release_model.py fails a file of the wrong kind without saying so"
rm -rf "$work/wrong-kind"
echo "release OK: a file given the wrong kind fails the model's check"
# files KIND [FORMAT]: the release's files of that kind, as its model lists them.
files() {
  release_files_of "$dist" "$@"
}
for kind in source-tarball release-notes openpgp-keyring keyring-package apt-source-entry scoop-manifest \
  winget-manifest authenticode-signature windows-installer debian-package rpm-package rpm-repository rpm-repo-file oci-image; do
  [[ -n $(files "$kind") ]] || fail "the release has no file of the kind $kind"
done
repository=$(files apt-repository)
for file in apt/dists/stable/InRelease apt/dists/stable/Release.gpg; do
  grep -qx "$file" <<<"$repository" || fail "the release has no $file"
done
listed=$(awk '{ print $2 }' SHA256SUMS)
sha256sum --quiet -c SHA256SUMS || fail "sha256sum -c SHA256SUMS fails on the release as made"
gpg --batch --quiet --verify SHA256SUMS.asc SHA256SUMS 2>/dev/null || fail "gpg --verify fails on the release as made"
echo "release OK: SHA256SUMS covers the $(wc -l <<<"$listed") files, and verifies with its signature"
python3 "$here/secret-keys.py" "$dist" || fail "the release holds secret key material"
# Each kind of secret key that a release's signers hold, planted alone in
# a folder, and in an archive, must fail the scan.
planted=$work/planted
mkdir "$planted"
gpg --batch --armor --export-secret-keys "$bare_key" >"$planted/openpgp.asc"
gpg --batch --export-secret-keys "$bare_key" >"$planted/openpgp.gpg"
openssl genpkey -algorithm ed25519 -out "$planted/pkcs8.pem" 2>/dev/null
openssl genpkey -algorithm ed25519 -aes256 -pass pass:planted -out "$planted/encrypted-pkcs8.pem" 2>/dev/null
openssl genrsa -traditional -out "$planted/rsa.pem" 2048 2>/dev/null
ssh-keygen -q -t ed25519 -N '' -C planted -f "$planted/openssh" >/dev/null
printf 'planted\nplanted\n' | minisign -G -p "$planted/minisign.pub" -s "$planted/minisign.key" >/dev/null 2>&1
minisign -G -W -p "$planted/bare-minisign.pub" -s "$planted/bare-minisign.key" </dev/null >/dev/null 2>&1
tar -czf "$planted/archive.tar.gz" -C "$planted" bare-minisign.key
for secret in openpgp.asc openpgp.gpg pkcs8.pem encrypted-pkcs8.pem rsa.pem openssh minisign.key bare-minisign.key \
  archive.tar.gz; do
  mkdir "$planted/alone"
  cp "$planted/$secret" "$planted/alone/"
  ! python3 "$here/secret-keys.py" "$planted/alone" 2>"$work/planted.log" || fail "the scan finds no secret key in $secret"
  grep -q "^FAIL: $secret" "$work/planted.log" || fail "the scan fails on $secret without naming it"
  rm -r "$planted/alone"
done
echo "release OK: no secret key in it, and the scan finds each kind planted: OpenPGP, PEM, PKCS#8, OpenSSH, minisign"
zip=$(files archive ZIP)
unzip -p "$zip" '*/random-report.exe' >"$work/release.exe"
osslsigncode verify -CAfile "$ca" -in "$work/release.exe" >"$work/verify.log" 2>&1 || {
  cat "$work/verify.log" >&2
  fail "the zip's exe does not verify with osslsigncode"
}
echo "release OK: the zip's exe is signed, and verifies with osslsigncode"

# The maintainer: in both packages' control files and changelogs, on the
# page, and, as its address is reserved, a reason not to publish.
for package in $(files debian-package) $(files keyring-package); do
  [[ $(dpkg-deb -f "$package" Maintainer) == "$RANDOM_REPORT_MAINTAINER" ]] ||
    fail "$package names the maintainer '$(dpkg-deb -f "$package" Maintainer)', not the setting's"
  dpkg-deb --fsys-tarfile "$package" | tar -xOf - --wildcards './usr/share/doc/*/changelog.gz' | gzip -dc |
    grep -qF -- " -- $RANDOM_REPORT_MAINTAINER  " || fail "$package's changelog is not signed by the setting's maintainer"
done
grep -qF "Maintained by $(html_text "$RANDOM_REPORT_MAINTAINER")" index.html || fail "the page does not name the maintainer"
for file in RELEASE-NOTES.md index.html; do
  grep -q "Not for publication.*address reserved for examples" "$file" ||
    fail "$file does not say that the maintainer's reserved address makes the release one not to publish"
done
echo "release OK: the packages and the page name the maintainer, and a reserved address marks the release not to publish"

# The sources that the CycloneDX SBOMs say must go with the release, read
# from them here.
mapfile -t sources < <(jq -r '.components[].properties[]? | select(.name == "random-report:corresponding-source")
  | .value' $(files sbom-cyclonedx) | sort -u)
((${#sources[@]})) || fail "no SBOM names a source that goes with the release"
for source in "${sources[@]}"; do
  source_name=${source%%=*} source_version=${source#*=}
  dsc=${source_name}_${source_version#*:}.dsc
  if [[ -f $dsc ]]; then
    perl -MDpkg::Source::Package -e 'Dpkg::Source::Package->new(filename => $ARGV[0])->check_checksums()' "$dsc" ||
      fail "the files of $dsc do not match it"
    grep -q "$dsc" RELEASE-NOTES.md || fail "RELEASE-NOTES.md does not name $dsc"
    echo "release OK: it carries $dsc, its files matching it"
  else
    grep -qx "$source_name $source_version" MISSING-SOURCES.txt 2>/dev/null || fail "the release lacks $dsc, and does not say so"
    grep -q "lacks the corresponding source of .*$source_name $source_version" RELEASE-NOTES.md ||
      fail "RELEASE-NOTES.md does not say that the release lacks $source_name $source_version"
    echo "release OK: this machine's mirror lacks $source_name $source_version, which MISSING-SOURCES.txt and the notes name"
  fi
done
! python3 "$root/packaging/repositories.py" sources "$work/no-source" glibc=0.0-0 2>"$work/no-source.log" ||
  fail "the release fetched a glibc of a version that no archive has"
grep -q 'cannot fetch the Debian source package glibc 0.0-0' "$work/no-source.log" ||
  fail "the fetch failed without naming the source it could not fetch"
echo "release OK: a source that cannot be fetched is named, and fails the fetch"

# The apt repository and the keyring package.
packages=($(files debian-package) $(files keyring-package))
for package in "${packages[@]}"; do
  name=$(dpkg-deb -f "$package" Package) arch=$(dpkg-deb -f "$package" Architecture)
  [[ -f apt/pool/main/${name:0:1}/$name/$package ]] || fail "apt/ lacks $package"
  index=apt/dists/stable/main/binary-$arch/Packages
  [[ $arch != all ]] || index=apt/dists/stable/main/binary-amd64/Packages
  grep -qx "Filename: pool/main/${name:0:1}/$name/$package" "$index" || fail "${index#apt/} does not list $package"
done
for signed in apt/dists/stable/InRelease "apt/dists/stable/Release.gpg apt/dists/stable/Release"; do
  # shellcheck disable=SC2086 # a signature, and the file it signs
  gpgv --quiet --keyring "$dist/random-report-archive-keyring.gpg" $signed 2>/dev/null ||
    fail "${signed%% *} does not verify with the release's public key"
done
expected_sources="Types: deb
URIs: $apt_url
Suites: stable
Components: main
Signed-By: /usr/share/keyrings/random-report-archive-keyring.gpg"
[[ $(cat random-report.sources) == "$expected_sources" ]] ||
  fail "random-report.sources is"$'\n'"$(cat random-report.sources)"$'\n'"expected"$'\n'"$expected_sources"
# Its listing read whole: grep -q, ending at the first match, would close
# the pipe on dpkg-deb, which pipefail then takes for a failure.
grep -q ' \./usr/share/keyrings/random-report-archive-keyring\.gpg$' <<<"$(dpkg-deb -c "random-report-archive-keyring_${version}_all.deb")" ||
  fail "the keyring package does not install the keyring"
lintian --pedantic --fail-on error,warning "random-report-archive-keyring_${version}_all.deb" ||
  fail "lintian finds fault with the keyring package"
mkdir "$work/again"
cp -a random-report-archive-keyring.gpg "$work/again/"
# The repository is dated SOURCE_DATE_EPOCH, its folder's time.
source_date=$(stat -c %Y apt)
SOURCE_DATE_EPOCH=$source_date python3 "$source_tree/packaging/repositories.py" keyring-package "$source_tree/CHANGELOG.md" "$version" \
  "$work/again/random-report-archive-keyring.gpg" "$work/again" >/dev/null
cmp "random-report-archive-keyring_${version}_all.deb" "$work/again/random-report-archive-keyring_${version}_all.deb" ||
  fail "the keyring package, made again, differs"
mapfile -t debs < <(files debian-package)
SOURCE_DATE_EPOCH=$source_date python3 "$source_tree/packaging/repositories.py" apt "$work/again/apt" \
  "${debs[@]/#/$dist/}" "$work/again/random-report-archive-keyring_${version}_all.deb"
diff -r -x InRelease -x Release.gpg apt "$work/again/apt" >&2 || fail "the apt repository, made again, differs"
echo "release OK: apt/ lists every package and verifies with the release key; it and the keyring package are reproducible"

# The RPMs, each signed by the first key as it was built, and their
# repository. rpm and rpmlint read their keys from a database in the
# check's folder, which a scratch HOME's macros name.
mkdir -p "$work/rpm-home" "$work/rpmdb"
echo "%_dbpath $work/rpmdb" >"$work/rpm-home/.rpmmacros"
rpm_here() {
  HOME=$work/rpm-home "$@"
}
for file in rpm/keys/*.asc; do
  rpm_here rpmkeys --import "$file"
done
[[ $(ls rpm/keys) == "$(printf '%s.asc\n' "$key" "$next_key" | sort)" ]] || fail "rpm/keys/ does not hold the two keys alone"
mapfile -t rpms < <(files rpm-package)
((${#rpms[@]})) || fail "the release has no RPM"
for package in "${rpms[@]}"; do
  cmp "$package" "rpm/packages/$package" || fail "rpm/packages/ lacks $package"
  [[ $(rpm_here rpmkeys --checksig "$package") == "$package: digests signatures OK" ]] ||
    fail "rpm -K fails $package: $(rpm_here rpmkeys --checksig "$package" 2>&1)"
  [[ $(rpm -qp --qf '%{DSAHEADER:pgpsig}%{RSAHEADER:pgpsig}' "$package" 2>/dev/null) == *"Key ID $(key_id_of "$key")"* ]] ||
    fail "$package is not signed by the first key"
  [[ $(rpm -qp --qf '%{PACKAGER}' "$package" 2>/dev/null) == "$RANDOM_REPORT_MAINTAINER" ]] ||
    fail "$package names the packager '$(rpm -qp --qf '%{PACKAGER}' "$package" 2>/dev/null)', not the setting's maintainer"
  grep -qx "  <location href=\"packages/$package\"/>" <(zcat rpm/repodata/*-primary.xml.gz) ||
    fail "the RPM repository's index does not list $package"
done
# The licences that rpmlint knows none of by default: those whose texts the
# packaging carries, by SPDX's names.
mkdir "$work/rpmlint"
cp "$source_tree/packaging/rpm/rpmlint.toml" "$work/rpmlint/"
jq -r '(["MIT"] + (.licences | keys_unsorted)) as $ids
  | "ValidLicenses = \($ids | map(select(contains("exception") | not)) | tojson)",
    "ValidLicenseExceptions = \($ids | map(select(contains("exception"))) | tojson)"' \
  "$source_tree/packaging/upstreams.json" >"$work/rpmlint/licences.toml"
rpm_here rpmlint -c "$work/rpmlint" "${rpms[@]}" \
  >"$work/rpmlint.log" 2>&1 || true
grep -q " 0 errors, 0 warnings" "$work/rpmlint.log" || {
  cat "$work/rpmlint.log" >&2
  fail "rpmlint finds fault with the RPMs"
}
for signer in "$key" "$next_key"; do
  gpg --batch --export "$signer" >"$work/alone.gpg"
  status=$(gpgv --keyring "$work/alone.gpg" --status-fd 1 rpm/repodata/repomd.xml.asc rpm/repodata/repomd.xml 2>/dev/null || true)
  grep -q "^\[GNUPG:\] VALIDSIG $signer " <<<"$status" || fail "repomd.xml has no good signature by $signer alone"
done
[[ $(gpg --batch --with-colons --show-keys rpm/repodata/repomd.xml.key 2>/dev/null | grep -c '^pub:') == 2 ]] ||
  fail "repomd.xml.key does not carry both keys"
expected_repo="[random-report]
name=random-report
baseurl=$rpm_url
enabled=1
gpgcheck=1
repo_gpgcheck=1
pkg_gpgcheck=1
gpgkey=${rpm_url}keys/$key.asc
       ${rpm_url}keys/$next_key.asc"
[[ $(cat random-report.repo) == "$expected_repo" ]] ||
  fail "random-report.repo is"$'\n'"$(cat random-report.repo)"$'\n'"expected"$'\n'"$expected_repo"
SOURCE_DATE_EPOCH=$source_date python3 "$source_tree/packaging/repositories.py" rpm "$work/again/rpm" --key "$bare_key" \
  "${rpms[@]/#/$dist/}"
# Signed here by another key, which this check holds: all but the keys and
# the signature are the same bytes.
diff -r -x repomd.xml.asc -x repomd.xml.key -x keys rpm "$work/again/rpm" >&2 ||
  fail "the RPM repository, made again, differs"
echo "release OK: the ${#rpms[@]} RPMs pass rpm -K and rpmlint, signed by the first key; rpm/ lists them, is signed by both keys, and is reproducible"

# Both keys: each signature verifies with either key's keyring alone, as
# apt and verify-release go by gpgv's status lines (it exits 2 when it
# cannot check one of two signatures).
[[ $(gpg --batch --list-packets SHA256SUMS.asc 2>/dev/null | grep -c '^:signature packet:') == 2 ]] ||
  fail "SHA256SUMS.asc does not carry two signatures"
for signer in "$key" "$next_key"; do
  gpg --batch --export "$signer" >"$work/alone.gpg"
  for signed in SHA256SUMS.asc apt/dists/stable/InRelease apt/dists/stable/Release.gpg; do
    data=()
    [[ $signed == apt/dists/stable/InRelease ]] || data=("${signed%.asc}")
    [[ $signed != apt/dists/stable/Release.gpg ]] || data=(apt/dists/stable/Release)
    status=$(gpgv --keyring "$work/alone.gpg" --status-fd 1 "$signed" "${data[@]}" 2>/dev/null || true)
    grep -q "^\[GNUPG:\] VALIDSIG $signer " <<<"$status" || fail "$signed has no good signature by $signer alone"
  done
  rpm_here sh verify-release -k "$work/alone.gpg" -c "$ca" "$signer" >"$work/verify.log" 2>&1 || {
    cat "$work/verify.log" >&2
    fail "verify-release fails with $signer's keyring alone"
  }
  for package in "${rpms[@]}"; do
    grep -qxF "ok: $package: its SHA-256, and its own signature by a release key" "$work/verify.log" ||
      fail "verify-release did not check the signature of $package"
  done
done
[[ $(gpg --batch --with-colons --show-keys random-report-archive-keyring.gpg 2>/dev/null | grep -c '^pub:') == 2 ]] ||
  fail "the keyring does not carry both keys"
echo "release OK: signed by both keys, each of which alone verifies SHA256SUMS, InRelease and Release.gpg, and verify-release"

cp -a "$dist" "$work/tampered"
# Read whole: head would close the pipe on jq as it writes.
archives=$(files archive)
archive=$work/tampered/${archives%%$'\n'*}
flip "$archive"
! (cd "$work/tampered" && sha256sum --quiet -c SHA256SUMS >/dev/null 2>&1) ||
  fail "sha256sum -c passes with a byte of ${archive##*/} changed"
python3 "$here/release_model.py" "$work/tampered" 2>"$work/tampered.log" &&
  fail "release_model.py passes the release with a byte of ${archive##*/} changed"
grep -q "${archive##*/}'s SHA-256 is listed as" "$work/tampered.log" || {
  cat "$work/tampered.log" >&2
  fail "release_model.py fails the changed release without naming ${archive##*/}"
}
cp SHA256SUMS "$work/tampered/SHA256SUMS"
flip "$work/tampered/SHA256SUMS"
! gpg --batch --quiet --verify "$work/tampered/SHA256SUMS.asc" "$work/tampered/SHA256SUMS" 2>/dev/null ||
  fail "gpg --verify passes with a byte of SHA256SUMS changed"
echo "release OK: a changed archive fails its checksum and its model, and a changed SHA256SUMS its signature"
