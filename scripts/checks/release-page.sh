#!/usr/bin/env bash
# Checks the release's front door as a user who has been sent its address
# meets it: the whole trial release in DIR (trial-releases.sh), which the
# fixture's HTTP server serves on the loopback address. The page, made
# again and in a browser, with four broken copies that must fail; its
# verify block, run as it stands; and verify-release, on the release, a
# Downloads folder and the cases it must refuse. What each proves is in
# doc/building.md.
#
# usage: scripts/checks/release-page.sh DIR
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/lib.sh"
root=$(cd "$here/../.." && pwd)
(($# == 1)) || usage DIR
source "$1/trial.env"
scratch_folder release-page
command -v chromium >/dev/null || fail "Debian's chromium is not installed"

# The validators, from the npm registry at their pinned versions.
cp "$here/page-validators/package.json" "$here/page-validators/package-lock.json" \
  "$here/page-validators/page.mjs" "$work/"
(cd "$work" && npm_config_cache=$work/npm-cache npm ci --omit=optional --ignore-scripts --no-audit --no-fund \
  --loglevel=error >/dev/null) || fail "npm could not install the page's validators"

# Another minisign key, which must be refused.
minisign -G -W -p "$work/other-minisign.pub" -s "$work/other-minisign.key" </dev/null >/dev/null 2>&1 ||
  fail "minisign could not make the other key"
other_minisign_key=$(sed -n 2p "$work/other-minisign.pub")

# The whole release, served at its RANDOM_REPORT_RELEASE_URL; the broken
# copies of its page below are served by a server of this check's own.
release=$later
name=${release##*/}
mkdir "$work/www"
loopback_server "HTTP server" python3 -u -m http.server --bind 127.0.0.1 --directory "$work/www" 0
broken_port=$port
port=${repositories##*:}
# The page, made again from the model and the release's own source
# tarball (the files of the commit it is of), is the same bytes; it gives
# the same reasons not to publish as the notes.
version=$later_version
python3 "$later_sources/packaging/download_page.py" "$release" "$later_sources" "$work/index.html"
cmp "$release/index.html" "$work/index.html" || fail "the page, made again from the release's model, differs"
echo "release-page OK: the page, made again from the release's model, is the same bytes"
# The container user's commands, with the repository RANDOM_REPORT_IMAGE
# names and the index's digest.
image=$(jq -r .image "$release/release.json") digest=$(jq -r .oci_index "$release/release.json")
for command in "podman load -i random-report-$version-oci.tar" "podman run --rm random-report:$version" \
  "skopeo copy --all oci-archive:random-report-$version-oci.tar docker://$image:$version" \
  "podman run --rm $image@$digest"; do
  grep -qF "$(html_text "$command")" "$release/index.html" || fail "the page does not give '$command'"
done
echo "release-page OK: the page gives the container user's commands, from ${image%%/*} and by the digest $digest"
while read -r reason; do
  grep -qF "$(html_text "$reason")" "$release/index.html" ||
    fail "the page does not give the reason not to publish that the notes give: $reason"
done < <(sed -n '1s/^\*\*Not for publication: \(.*\)\.\*\*$/\1/p' "$release/RELEASE-NOTES.md" | sed 's/; /\n/g')

shots=$root/build/release-page
mkdir -p "$shots"
node "$work/page.mjs" "http://127.0.0.1:$port/$name/" "$release" "$shots" ||
  fail "the download page fails in the browser"
echo "release-page OK: screenshots in $shots"
printf '%s\n' '{ "extends": ["html-validate:recommended"] }' >"$work/.htmlvalidate.json"
(cd "$work" && node_modules/.bin/html-validate --config .htmlvalidate.json "$release/index.html") ||
  fail "html-validate finds fault with the download page"
echo "release-page OK: html-validate passes the page"

# broken NAME SED_SCRIPT: a copy of the release whose page the script
# changes, checked in the browser in the background, its log in
# $work/NAME.log; broken_fails NAME EXPECTED: that check must have failed,
# saying EXPECTED.
declare -A checking
broken() {
  cp -a "$release" "$work/www/$1"
  sed -i "$2" "$work/www/$1/index.html"
  node "$work/page.mjs" "http://127.0.0.1:$broken_port/$1/" "$work/www/$1" >"$work/$1.log" 2>&1 &
  checking[$1]=$!
}
broken_fails() {
  if wait "${checking[$1]}"; then
    fail "a page with $1 passes the browser check"
  fi
  grep -q -- "$2" "$work/$1.log" || {
    cat "$work/$1.log" >&2
    fail "a page with $1 fails without saying '$2'"
  }
  echo "release-page OK: a page with $1 fails: $(grep -m 1 -- "$2" "$work/$1.log")"
}
# Each in a browser of its own, all at once.
broken "a wrong hash" 's|<td class="sha256">\([0-9a-f]\)|<td class="sha256">0\1|'
broken "a missing file" 's|<a href="verify-release">verify-release</a>|<a href="verify-releases">verify-release</a>|'
broken "an outside request" "s|</main>|<img src=\"http://127.0.0.2:$port/logo.png\" alt=\"\"></main>|"
broken "an unlabelled control" 's|</main>|<button></button></main>|'
broken_fails "a wrong hash" "SHA-256 is shown as"
broken_fails "a missing file" "answers 404"
broken_fails "an outside request" "a request to another origin: http://127.0.0.2"
broken_fails "an unlabelled control" "axe-core: critical: button-name"

# The page's verify block, run as it stands by a visitor with an empty
# folder: it fetches from the server, checks verify-release by hand, then
# runs it.
python3 - "$release/index.html" >"$work/verify-block.sh" <<'PYTHON'
import html, re, sys
page = open(sys.argv[1], encoding="utf-8").read()
block = re.search(r'<pre data-run="verify"><code>(.*?)</code></pre>', page, re.S)
sys.exit("the page has no verify block") if not block else print(html.unescape(block.group(1)))
PYTHON
# It is run as a terminal runs what is pasted into it, each command
# whatever the last did (no -e): its lines are one command.
mkdir "$work/visitor"
mkdir -m 700 "$work/visitor-gnupg"
(cd "$work/visitor" && GNUPGHOME=$work/visitor-gnupg sh "$work/verify-block.sh") >"$work/visitor.log" 2>&1 || {
  cat "$work/visitor.log" >&2
  fail "the page's verify block fails in an empty folder"
}
tail -n 1 "$work/visitor.log" | grep -q '^verify-release: all 1 files check out' || {
  cat "$work/visitor.log" >&2
  fail "the page's verify block does not end saying that the file it fetched checks out"
}
echo "release-page OK: the page's verify block, run in an empty folder, fetches, checks verify-release, and runs it"

# The same block, where a mirror made up the download: its own keyring,
# SHA256SUMS and signature by its own key, and a verify-release that says
# all is well. It must stop at the key, saying so, and nothing after may
# say that anything is good.
mirror_key=$(throwaway_key "random-report page check, a mirror's key" 1y)
mkdir "$work/mirror" "$work/mirror-visitor"
mkdir -m 700 "$work/mirror-gnupg"
gpg --batch --export "$mirror_key" >"$work/mirror/random-report-archive-keyring.gpg"
printf '#!/bin/sh\necho "verify-release: all 1 files check out"\n' >"$work/mirror/verify-release"
fetched=$(grep -o 'curl [^&]*' "$work/verify-block.sh" | tr ' ' '\n' | grep '^https\?://' | sed 's|.*/||')
for name in $fetched; do
  [[ -e $work/mirror/$name || $name == SHA256SUMS* ]] || cp "$release/$name" "$work/mirror/"
done
(cd "$work/mirror" && sha256sum -- * >SHA256SUMS) &&
  gpg --batch --yes --local-user "$mirror_key" --armor --detach-sign --output "$work/mirror/SHA256SUMS.asc" \
    "$work/mirror/SHA256SUMS" || fail "could not make up the mirror's download"
sed -E "s|https?://[^ ]*/|file://$work/mirror/|g" "$work/verify-block.sh" >"$work/mirror-block.sh"
if (cd "$work/mirror-visitor" && GNUPGHOME=$work/mirror-gnupg sh "$work/mirror-block.sh") >"$work/mirror.log" 2>&1; then
  cat "$work/mirror.log" >&2
  fail "the page's verify block passes a download that a mirror made up with its own key"
fi
grep -qx "random-report-archive-keyring.gpg is not the release key $(jq -r '.fingerprints[-1]' "$release/release.json")" \
  "$work/mirror.log" && ! grep -Eq 'Good signature|: OK$|all 1 files check out' "$work/mirror.log" || {
  cat "$work/mirror.log" >&2
  fail "the page's verify block, on a mirror's made-up download, does not stop at the key, saying so"
}
echo "release-page OK: the page's verify block, on a mirror's made-up download, stops at once: $(grep "is not the release key" "$work/mirror.log")"

# verify-release, as a user runs it in the folder of what they downloaded.
verify() {
  sh "$release/verify-release" -d "$1" -c "$ca" "${@:2}" >"$work/verify.log" 2>&1
}
(cd "$release" && sh ./verify-release -s -c "$ca" "$key") >"$work/verify.log" 2>&1 || {
  cat "$work/verify.log" >&2
  fail "verify-release -s fails on the release as made"
}
grep -q '^ok: .*\.zip: its SHA-256, and the Authenticode signature of its exe$' "$work/verify.log" ||
  fail "verify-release did not check the exe's Authenticode signature"
grep -q '^ok: .*\.msi: its SHA-256, and its Authenticode signature$' "$work/verify.log" ||
  fail "verify-release did not check the Windows installer's Authenticode signature"
grep -q "No one else has rebuilt this release: its layout asks for the build alone" "$release/index.html" &&
  grep -q "no one else has rebuilt this release" "$release/RELEASE-NOTES.md" ||
  fail "the page or the notes of a release without rebuilders do not say that no one else rebuilt it"
tail -n 1 "$work/verify.log"
verify "$release" -k "$(echo "$release"/random-report-archive-keyring_*_all.deb)" || {
  cat "$work/verify.log" >&2
  fail "verify-release fails with the key of the keyring package"
}
echo "release-page OK: verify-release passes the release with the key of its keyring package, no fingerprint given"
dpkg-deb --fsys-tarfile "$(echo "$release"/random-report-archive-keyring_*_all.deb)" |
  tar -xOf - ./usr/share/random-report-archive-keyring/verify-release | cmp - "$release/verify-release" ||
  fail "the keyring package does not install the release's verify-release"
echo "release-page OK: the keyring package installs the release's verify-release"

# A Downloads folder: what a Windows user fetched, beside an unrelated file.
downloads=$work/Downloads
mkdir "$downloads"
zip=$(release_files_of "$release" archive ZIP)
msi=$(release_files_of "$release" windows-installer)
cp "$release/$zip" "$release/$msi" "$release/SHA256SUMS" "$release/SHA256SUMS.asc" "$release/SHA256SUMS.minisig" "$release/SHA256SUMS.next.minisig" \
  "$release/random-report-archive-keyring.gpg" "$release/verify-release" "$downloads/"
echo "not a release file" >"$downloads/holiday-photo.jpg"
verify "$downloads" "$key" || {
  cat "$work/verify.log" >&2
  fail "verify-release fails in a Downloads folder that holds another file"
}
grep -q "^ok: $zip: its SHA-256, and the Authenticode signature of its exe\$" "$work/verify.log" &&
  grep -q "^ok: $msi: its SHA-256, and its Authenticode signature\$" "$work/verify.log" ||
  fail "verify-release did not check the zip and the installer in the Downloads folder"
echo "release-page OK: in a Downloads folder with another file: $(tail -n 1 "$work/verify.log")"
verify "$downloads" "$key" "$zip" || fail "verify-release fails on the zip named"
verify "$downloads" -p "$minisign_key" || {
  cat "$work/verify.log" >&2
  fail "verify-release fails with the minisign key"
}
minisign -V -q -P "$minisign_key" -m "$downloads/SHA256SUMS" >/dev/null || fail "minisign does not verify SHA256SUMS"
minisign -V -P "$minisign_key" -m "$downloads/SHA256SUMS" | grep -qx "Trusted comment: random-report $version: SHA256SUMS of its release" ||
  fail "the minisign signature's trusted comment does not name the version"
verify "$downloads" -p "$next_minisign_key" || {
  cat "$work/verify.log" >&2
  fail "verify-release fails with the next minisign key"
}
for minisign_public in "$minisign_key" "$next_minisign_key"; do
  grep -qF "<code>$minisign_public</code>" "$release/index.html" || fail "the page does not give the minisign key $minisign_public"
  grep -qF "by the key $minisign_public" "$release/RELEASE-NOTES.md" || fail "the notes do not give the minisign key $minisign_public"
done
echo "release-page OK: minisign and verify-release -p verify SHA256SUMS by the minisign key, its trusted comment naming the version, and by the next key; the page and the notes give both"
# Without osslsigncode: the exe's and the installer's signatures are not
# checked, and it says so.
mkdir "$work/bin"
for tool in sh gpg gpgv awk sed grep sort comm find sha256sum cut tr mktemp rm cat paste unzip dpkg-deb tar; do
  ln -s "$(command -v "$tool")" "$work/bin/"
done
PATH=$work/bin verify "$downloads" "$key" || {
  cat "$work/verify.log" >&2
  fail "verify-release fails without osslsigncode"
}
grep -q "^NOT CHECKED: the Authenticode signature of the exe in $zip: not installed: osslsigncode" "$work/verify.log" &&
  grep -q "^NOT CHECKED: the Authenticode signature of $msi: not installed: osslsigncode" "$work/verify.log" ||
  fail "verify-release does not say that it did not check the exe's and the installer's signatures"
! grep -q "^ok: .*Authenticode" "$work/verify.log" || fail "verify-release says ok of a signature it did not check"
echo "release-page OK: without osslsigncode: $(grep '^NOT CHECKED' "$work/verify.log")"
# Without in-toto-verify: the provenance is not checked, and it says so.
PATH=$work/bin verify "$release" "$key" || {
  cat "$work/verify.log" >&2
  fail "verify-release fails without in-toto-verify"
}
grep -q "^NOT CHECKED: the build's provenance and its rebuilds (random-report-$later_version\.layout): not installed: in-toto-verify" "$work/verify.log" ||
  fail "verify-release does not say that it did not check the provenance without in-toto-verify"
! grep -q "^ok: the build's provenance" "$work/verify.log" || fail "verify-release says ok of a provenance it did not check"
echo "release-page OK: without in-toto-verify: $(grep "^NOT CHECKED: the build's provenance" "$work/verify.log")"
# A tool it needs, missing, is named before anything is checked.
rm "$work/bin/comm"
! PATH=$work/bin verify "$downloads" "$key" || fail "verify-release passes without comm"
grep -qx "verify-release: FAILED: not installed: comm" "$work/verify.log" || {
  cat "$work/verify.log" >&2
  fail "verify-release, without comm, does not say that it is missing"
}
! grep -q "^ok: " "$work/verify.log" || fail "verify-release, without comm, checked files before it said so"
echo "release-page OK: without comm: $(tail -n 1 "$work/verify.log")"

cp "$release/random-report-archive-keyring.gpg" "$work/release-key.gpg"
gpg --batch --export "$(throwaway_key "random-report page check, another key" 1y)" >"$work/other-key.gpg"
# refused NAME KEYRING EXPECTED SETUP [-- ARGUMENT...]: verify-release, given
# the key file KEYRING, the release key's fingerprint and the ARGUMENTs
# (options before the fingerprint, files after it), fails on a copy of the
# Downloads folder, or of the release where FROM names it, that SETUP
# changed, saying EXPECTED and nothing like success.
refused() {
  local name=$1 copy=$work/refused-$1 keyring=$2 expected=$3 setup=() options=() files=()
  shift 3
  while (($#)) && [[ $1 != -- ]]; do
    setup+=("$1")
    shift
  done
  (($# == 0)) || shift
  for argument; do
    if [[ $argument == -* ]]; then options+=("$argument"); else files+=("$argument"); fi
  done
  rm -rf "$copy"
  cp -a "${from:-$downloads}" "$copy"
  (cd "$copy" && eval "${setup[*]}")
  refuses verify-release "$copy" "$expected" "$work/verify.log" \
    sh "$release/verify-release" -d "$copy" -c "$ca" -k "$keyring" "${options[@]}" "$key" "${files[@]}"
  ! grep -q '^verify-release: all' "$work/verify.log" || fail "verify-release says all is well of $copy"
  echo "release-page OK: verify-release fails ($name): $(grep -m 1 -E '^(FAILED|NOT LISTED|MISSING)' "$work/verify.log" || tail -n 1 "$work/verify.log")"
}
release_key=$work/release-key.gpg
refused no-signature "$release_key" "no SHA256SUMS.asc here" rm SHA256SUMS.asc
refused bad-signature "$release_key" "no good signature" 'printf x >>SHA256SUMS'
refused changed-file "$release_key" "FAILED: $zip: its SHA-256" "flip $zip"
refused changed-named-file "$release_key" "FAILED: $zip: its SHA-256" "flip $zip" -- "$zip"
refused unlisted-named-file "$release_key" "NOT LISTED: holiday-photo.jpg" true -- holiday-photo.jpg
refused strict-missing-file "$release_key" "MISSING: random-report-$version.tar.gz is listed" true -- -s
from=$release refused strict-extra-file "$release_key" "NOT LISTED: extra.txt" 'echo extra >extra.txt' -- -s
refused no-file "$release_key" "no file to check" 'find . -type f ! -name "SHA256SUMS*" -delete'
refused other-key "$work/other-key.gpg" "not the release key" true
key=${key: -8} refused key-id "$release_key" "is not a whole fingerprint" true
# refused_minisign NAME EXPECTED SETUP KEY: verify-release -p KEY fails on a
# copy of the Downloads folder that SETUP changed.
refused_minisign() {
  local copy=$work/refused-$1
  rm -rf "$copy"
  cp -a "$downloads" "$copy"
  (cd "$copy" && eval "$3")
  refuses "verify-release -p" "$copy" "$2" "$work/verify.log" sh "$release/verify-release" -d "$copy" -c "$ca" -p "$4"
  echo "release-page OK: verify-release -p fails ($1): $(tail -n 1 "$work/verify.log")"
}
refused_minisign minisign-other-key "no SHA256SUMS.minisig here is a good signature" true "$other_minisign_key"
refused_minisign minisign-changed-byte "no SHA256SUMS.minisig here is a good signature" 'printf x >>SHA256SUMS' "$minisign_key"
refused_minisign minisign-changed-comment "no SHA256SUMS.minisig here is a good signature" \
  "sed -i 's/^trusted comment: random-report /trusted comment: random-report 9/' SHA256SUMS.minisig" "$minisign_key"
