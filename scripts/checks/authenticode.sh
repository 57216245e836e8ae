#!/usr/bin/env bash
# Checks the Windows release as Windows users and its maintainers meet it:
# release.py's refusals of bad code-signing settings, the whole trial
# release in DIR (trial-releases.sh) and a time-stamped release of its own,
# each exe verified, tampered with and run through the Windows tests. Its
# certificate authorities, SoftHSM2 token and time-stamping authority
# (tsa-server.py, on the loopback address, ended by its process id) are
# made for it and go with it. What each proves is in doc/building.md.
#
# usage: scripts/checks/authenticode.sh DIR
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/lib.sh"
root=$(cd "$here/../.." && pwd)
(($# == 1)) || usage DIR
trial_dir=$1
source "$trial_dir/trial.env"
scratch_folder authenticode
export LC_ALL=C

# The certificates: valid from before the commit, whose time the
# signatures carry, to well past today, but for those that must be
# refused.
pki=$work/pki
mkdir "$pki"
now=$(date +%s)
from=$(($(git -C "$root" log -1 --format=%ct HEAD) - 86400))
lasting=$(((now - from) / 86400 + 400))
codesign_signer "$pki" "$root"
codesign_authority "$pki" other-ca $((from - 86400))
codesign_certificate "$pki" other-signer other-ca "$from" "$lasting"
codesign_certificate "$pki" expired ca $((now - 100 * 86400)) 30
codesign_certificate "$pki" soon ca "$from" $(((now - from) / 86400 + 30))
codesign_certificate "$pki" server ca "$from" "$lasting" serverAuth
codesign_certificate "$pki" tsa ca "$from" 3650 timeStamping
signer_expiry=$(date -u -d "$(openssl x509 -in "$pki/signer.pem" -noout -enddate | sed 's/^notAfter=//')" +%s)

# The token, with a key that is not the signer's.
codesign_token "$pki" other-signer

key=$(throwaway_key "random-report Authenticode check" 1y)
[[ -n $key ]] || fail "no throwaway signing key was made"
release_url=http://127.0.0.1/random-report
export RANDOM_REPORT_SIGNING_KEY=$key RANDOM_REPORT_MISSING_SOURCES=allow RANDOM_REPORT_RELEASE_PRESETS=windows-x86
export RANDOM_REPORT_RELEASE_URL=$release_url
# The whole trial release's, beside this check's own.
trial_ca=$ca trial_release_url=$repositories

# refused CERT KEY EXPECTED: release.py refuses the certificate and key,
# saying EXPECTED, before it builds anything.
refused() {
  local log=$work/refused.log
  refuses release.py "$1 and $2" "$3" "$log" env RANDOM_REPORT_DIST="$work/refused" RANDOM_REPORT_CODESIGN_CERT="$1" \
    RANDOM_REPORT_CODESIGN_KEY="$2" RANDOM_REPORT_CODESIGN_PKCS11_MODULE="$module" "$root/scripts/release.py" HEAD
  if [[ -e $work/refused ]] || grep -q '^release\.py: windows-x86' "$log"; then
    fail "release.py built before it refused $1"
  fi
  echo "authenticode OK: refused before building: $(grep -o 'release.py: .*' "$log" | sed 's/^release.py: //')"
}
refused "$pki/expired.pem" "$pki/expired.key" "expired on $(date -u -d "@$((now - 70 * 86400))" +%F)"
refused "$pki/soon.pem" "$pki/soon.key" "expires on .*, within 90 days"
refused "$pki/server.pem" "$pki/server.key" "lacks the code-signing extended key usage"
refused "$pki/signer.pem" "$pki/other-signer.key" "is not the key of the certificate"
refused "$pki/signer.pem" "$(token_key other-signer)" "is not the key of the certificate"

# The time-stamping authority, for as long as the check runs.
printf '%s\n' '[ tsa ]' 'default_tsa = check' '[ check ]' "serial = $work/tsa-serial" 'signer_digest = sha256' \
  'default_policy = 1.3.6.1.4.1.99999.1' 'digests = sha256, sha384, sha512' 'accuracy = secs:1' \
  'ess_cert_id_alg = sha256' >"$work/tsa.cnf"
echo 01 >"$work/tsa-serial"
loopback_server "time-stamping authority" python3 -u "$here/tsa-server.py" "$work/tsa.cnf" "$pki/tsa.pem" "$pki/tsa.key"
tsa_port=$port

# trial NAME KEY [TSA]: a release of the Windows preset, signed with the
# signer's certificate and KEY, time-stamped by TSA where it is given.
trial() {
  RANDOM_REPORT_DIST=$work/$1 RANDOM_REPORT_CODESIGN_CERT=$pki/signer.pem RANDOM_REPORT_CODESIGN_KEY=$2 \
    RANDOM_REPORT_CODESIGN_PKCS11_MODULE=$module RANDOM_REPORT_CODESIGN_TSA=${3-} \
    "$root/scripts/release.py" HEAD >"$work/$1.log" 2>&1 || {
    cat "$work/$1.log" >&2
    fail "the $1 release failed"
  }
  echo "$work/$1"/random-report-*
}
# The whole trial release's exe, signed through the token.
token_release=$later
grep -q "the exe's signature will not outlive its certificate" "$trial_dir/later.log" ||
  fail "the release without a time-stamping authority does not say that its signature will not outlive the certificate"
stamped_release=$(trial stamped "$pki/signer.key" "http://127.0.0.1:$tsa_port/")
python3 "$here/release_model.py" "$stamped_release" || fail "release.json does not describe the stamped release"
# Of the first trial release's commit: its sources are the ones unpacked.
cmp "$stamped_release/$(release_files_of "$stamped_release" source-tarball)" "$first/$(release_files_of "$first" source-tarball)" ||
  fail "the stamped release's source tarball is not the first trial release's, of the same commit"
(cd "$stamped_release" && sha256sum --quiet -c SHA256SUMS) || fail "the stamped release's SHA256SUMS does not match it"
gpg --batch --quiet --verify "$stamped_release/SHA256SUMS.asc" "$stamped_release/SHA256SUMS" 2>/dev/null ||
  fail "the stamped release's SHA256SUMS signature does not verify"

# verify EXE CA [OPTION...]: osslsigncode verifies EXE against the
# authority CA.
verify() {
  local exe=$1 ca=$2
  shift 2
  osslsigncode verify -CAfile "$ca" -TSA-CAfile "$pki/ca.pem" "$@" -in "$exe" >"$work/verify.log" 2>&1
}
for kind in token stamped; do
  release=$token_release ca=$trial_ca url=$trial_release_url sources=$later_sources
  [[ $kind == token ]] || release=$stamped_release ca=$pki/ca.pem url=$release_url sources=$first_sources
  zip=$release/$(release_files_of "$release" archive ZIP)
  exe=$work/$kind.exe
  unzip -p "$zip" '*/random-report.exe' >"$exe"
  verify "$exe" "$ca" || {
    cat "$work/verify.log" >&2
    fail "the $kind release's exe does not verify"
  }
  signature=$(describing "$release" "${zip##*/}" authenticode-signature)
  [[ -n $signature ]] || fail "the $kind release has no signature of the exe alone"
  read -r exe_sha256 _ < <(sha256sum "$exe")
  read -r zip_sha256 _ < <(sha256sum "$zip")
  for sbom in sbom-cyclonedx sbom-spdx; do
    sbom=$release/$(describing "$release" "${zip##*/}" "$sbom")
    grep -q "$exe_sha256" "$sbom" || fail "${sbom##*/} does not name the signed exe"
  done
  record=$release/$(describing "$release" "${zip##*/}" build-record)
  grep -q "$zip_sha256" "$record" || fail "the build record does not name the signed zip"
  "$python" "$here/windows_manifests.py" "$release" "$url"
  # Made again from the model and the release's own sources, they are the
  # same bytes.
  rm -rf "$work/again"
  mkdir "$work/again"
  python3 "$sources/packaging/winget_scoop.py" "$release" "$sources" "$work/again"
  diff -r "$release/winget" "$work/again/winget" >&2 && cmp "$release/random-report.json" "$work/again/random-report.json" ||
    fail "the $kind release's winget and Scoop manifests, made again from its model, differ"
  echo "authenticode OK: the $kind release's exe verifies, and its SHA256SUMS, SBOMs, build record and manifests name the signed bytes"
done
sed -n '/^Signature verification/p; /^Timestamp/,/^$/p' "$work/verify.log"

# What must not verify.
cp "$work/token.exe" "$work/changed.exe"
flip "$work/changed.exe"
! verify "$work/changed.exe" "$trial_ca" || fail "an exe with a byte changed verifies"
! osslsigncode verify -CAfile "$pki/other-ca.pem" -in "$work/token.exe" >/dev/null 2>&1 ||
  fail "the exe verifies against another authority"
osslsigncode remove-signature -in "$work/token.exe" -out "$work/unsigned.exe" >/dev/null
cp "$work/unsigned.exe" "$work/other.exe"
flip "$work/other.exe"
token_signature=$token_release/$(describing "$token_release" "$(release_files_of "$token_release" archive ZIP)" authenticode-signature)
# osslsigncode checks the signature as it attaches it, and says it fails.
! osslsigncode attach-signature -sigin "$token_signature" -CAfile "$trial_ca" -in "$work/other.exe" \
  -out "$work/other-signed.exe" >/dev/null 2>&1 || fail "the release's signature attaches to another exe"
[[ ! -e $work/other-signed.exe ]] || ! verify "$work/other-signed.exe" "$trial_ca" ||
  fail "the release's signature, attached to another exe, verifies"
echo "authenticode OK: a changed exe, another authority and the signature on another exe each fail"
osslsigncode attach-signature -sigin "$token_signature" -CAfile "$trial_ca" -in "$work/unsigned.exe" \
  -out "$work/reattached.exe" >/dev/null 2>&1 || fail "the release's signature does not attach to its own exe"
cmp "$work/reattached.exe" "$work/token.exe" || fail "the signature, attached again, does not give the release's exe"
echo "authenticode OK: the signature alone, attached to the unsigned exe, gives the release's exe byte for byte"

cp -a "$token_release" "$work/tampered"
sed -i 's/"hash": "\([0-9a-f]\)/"hash": "0\1/' "$work/tampered/random-report.json"
! "$python" "$here/windows_manifests.py" "$work/tampered" "$trial_release_url" 2>/dev/null ||
  fail "a Scoop manifest with another hash passes its check"
# A manifest that its official schema refuses, each for its own fault:
# "FILE|SED SCRIPT|THE FAULT AS THE CHECK NAMES IT".
while IFS='|' read -r file script fault; do
  rm -rf "$work/tampered"
  cp -a "$token_release" "$work/tampered"
  file=$(find "$work/tampered" -name "$file")
  sed -i "$script" "$file"
  ! "$python" "$here/windows_manifests.py" "$work/tampered" "$trial_release_url" 2>"$work/tampered.log" &&
    grep -qF -- "$fault" "$work/tampered.log" || fail "${file##*/}, changed by '$script', passes its schema: $(cat "$work/tampered.log")"
done <<'TAMPERED'
*.locale.en-US.yaml|$a Tagz:\n- report|Additional properties are not allowed ('Tagz' was unexpected)
*.locale.en-US.yaml|s/^ShortDescription: .*/ShortDescription: ab/|ShortDescription: 'ab' is too short
*.installer.yaml|s/^ManifestVersion: .*/ManifestVersion: "1.10"/|ManifestVersion: '1.10' does not match
random-report.json|1s/^{$/{"descriptio": "x",/|Additional properties are not allowed ('descriptio' was unexpected)
TAMPERED
echo "manifests OK: a field their schemas do not name, a text too short and a malformed version each fail"

# After the certificate has expired.
after=$((signer_expiry + 86400))
verify "$work/stamped.exe" "$pki/ca.pem" -time "$after" || {
  cat "$work/verify.log" >&2
  fail "the time-stamped signature does not verify after its certificate has expired"
}
! verify "$work/token.exe" "$trial_ca" -time "$after" || fail "the signature without a timestamp verifies after its certificate has expired"
echo "authenticode OK: on $(date -u -d "@$after" +%F), past the certificate, the time-stamped signature verifies and the other does not"

# Every test of the Windows build, on the signed exe: a build of the
# sources it is of, the release's source tarball.
build=$work/windows-build
(cd "$later_sources" && cmake --preset windows-x86 -B "$build" -DRANDOM_REPORT_TESTED_EXE="$work/token.exe" >"$work/build.log" &&
  cmake --build "$build" >>"$work/build.log") || {
  cat "$work/build.log" >&2
  fail "the Windows build for the signed exe's tests failed"
}
ctest --test-dir "$build" --output-on-failure --no-tests=error || fail "the signed exe fails the Windows tests"
echo "authenticode OK: the signed exe passes every Windows test"
