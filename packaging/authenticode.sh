#!/usr/bin/env bash
# Authenticode for the Windows release, with osslsigncode, from the
# code-signing settings:
# - RANDOM_REPORT_CODESIGN_CERT: the certificate chain, PEM, the signing
#   certificate first;
# - RANDOM_REPORT_CODESIGN_KEY: its private key, a PEM file or a PKCS#11
#   URI (pkcs11:...; a PIN in it as pin-source=file:PATH, or pin-value);
# - RANDOM_REPORT_CODESIGN_PKCS11_MODULE: the PKCS#11 module that holds a
#   key named by a URI (a token's, an HSM's, SoftHSM2's);
# - RANDOM_REPORT_CODESIGN_TSA: optionally, the URL of an RFC 3161
#   time-stamping authority.
#
# check: refuses, naming why, a certificate that has expired or expires
# within 90 days, one without the code-signing extended key usage, and a
# key that is not the certificate's. Prints nothing when all is well.
#
# sign FACTS ZIP [HOMEPAGE]: signs the exe in ZIP, the Windows release
# archive of the build whose facts are FACTS, with SHA-256, the program's
# name and HOMEPAGE; signed at SOURCE_DATE_EPOCH, so that one key and one
# commit give the same bytes, unless a time-stamping authority countersigns.
# Writes the signature alone beside ZIP as NAME.exe.sig (DER PKCS#7, as
# osslsigncode extract-signature writes it), packs ZIP again with the
# signed exe, and writes its SBOMs and build record again
# (release-files.sh), so that each names the signed bytes.
#
# usage: authenticode.sh check
#        SOURCE_DATE_EPOCH=SECONDS authenticode.sh sign FACTS ZIP [HOMEPAGE]
set -euo pipefail
usage() {
  echo "usage: authenticode.sh check | sign FACTS ZIP [HOMEPAGE]" >&2
  exit 2
}
fail() {
  echo "authenticode.sh: $*" >&2
  exit 1
}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
cert=${RANDOM_REPORT_CODESIGN_CERT-}
key=${RANDOM_REPORT_CODESIGN_KEY-}
module=${RANDOM_REPORT_CODESIGN_PKCS11_MODULE-}
tsa=${RANDOM_REPORT_CODESIGN_TSA-}

# pkcs11_key: whether the key lives in a token, named by a URI.
pkcs11_key() {
  [[ $key == pkcs11:* ]]
}

# public_key_of_key: the key's public half, PEM. A token's key is read
# through libp11's OpenSSL engine, given the module in a configuration of
# its own.
public_key_of_key() {
  if pkcs11_key; then
    local config
    config=$(mktemp)
    printf '%s\n' 'openssl_conf = init' '[init]' 'engines = engines' '[engines]' 'pkcs11 = pkcs11' \
      '[pkcs11]' "MODULE_PATH = $module" 'init = 0' >"$config"
    OPENSSL_CONF=$config openssl pkey -engine pkcs11 -inform engine -in "$key" -pubout 2>/dev/null
    local status=$?
    rm -f "$config"
    return "$status"
  else
    openssl pkey -in "$key" -pubout 2>/dev/null
  fi
}

check() {
  [[ -n $cert && -n $key ]] || fail "RANDOM_REPORT_CODESIGN_CERT and RANDOM_REPORT_CODESIGN_KEY go together"
  [[ -r $cert ]] || fail "cannot read the code-signing certificate $cert"
  openssl x509 -in "$cert" -noout 2>/dev/null || fail "$cert is not a PEM certificate"
  if pkcs11_key; then
    [[ -n $module ]] || fail "the key $key is a PKCS#11 URI, and RANDOM_REPORT_CODESIGN_PKCS11_MODULE names no module"
    [[ -r $module ]] || fail "cannot read the PKCS#11 module $module"
  else
    [[ -r $key ]] || fail "cannot read the code-signing key $key"
  fi
  local end
  end=$(openssl x509 -in "$cert" -noout -enddate | sed 's/^notAfter=//')
  openssl x509 -in "$cert" -noout -checkend 0 >/dev/null ||
    fail "the code-signing certificate $cert expired on $(date -u -d "$end" +%F)"
  openssl x509 -in "$cert" -noout -checkend $((90 * 86400)) >/dev/null ||
    fail "the code-signing certificate $cert expires on $(date -u -d "$end" +%F), within 90 days: renew it first"
  openssl x509 -in "$cert" -noout -ext extendedKeyUsage 2>/dev/null | grep -q 'Code Signing' ||
    fail "the certificate $cert is not for code signing: it lacks the code-signing extended key usage"
  local ours theirs
  theirs=$(openssl x509 -in "$cert" -noout -pubkey)
  ours=$(public_key_of_key) || fail "cannot read the public half of the key $key"
  [[ $ours == "$theirs" ]] || fail "the key $key is not the key of the certificate $cert"
}

sign() {
  local facts=$1 zip homepage=${3-}
  zip=$(realpath "$2")
  : "${SOURCE_DATE_EPOCH:?SOURCE_DATE_EPOCH must be set}"
  local work exe signed signature
  work=$(mktemp -d)
  # shellcheck disable=SC2064 # the folder of this call
  trap "rm -rf '$work'" RETURN
  unzip -q "$zip" -d "$work/staging"
  exe=$(find "$work/staging" -type f -name random-report.exe)
  [[ -n $exe ]] || fail "$zip holds no random-report.exe"
  local options=(-h sha256 -n random-report -certs "$cert" -key "$key" -time "$SOURCE_DATE_EPOCH")
  [[ -z $homepage ]] || options+=(-i "$homepage")
  if pkcs11_key; then
    options+=(-pkcs11module "$module")
  fi
  [[ -z $tsa ]] || options+=(-ts "$tsa")
  signed=$work/signed.exe
  osslsigncode sign "${options[@]}" -in "$exe" -out "$signed" >"$work/sign.log" 2>&1 || {
    cat "$work/sign.log" >&2
    fail "osslsigncode could not sign $exe"
  }
  signature=${zip%.zip}.exe.sig
  rm -f "$signature"
  osslsigncode extract-signature -in "$signed" -out "$signature" >"$work/extract.log" 2>&1 || {
    cat "$work/extract.log" >&2
    fail "osslsigncode could not extract the signature of $exe"
  }
  mv -f "$signed" "$exe"
  rm "$zip"
  (cd "$work/staging" && find . -mindepth 1 -printf '%P\n' | LC_ALL=C sort | zip -q -X -@ "$zip")
  bash "$here/release-files.sh" "$facts" "$work/staging" "$(dirname "$zip")" "$zip" >/dev/null
}

case ${1-} in
check)
  (($# == 1)) || usage
  check
  ;;
sign)
  (($# == 3 || $# == 4)) || usage
  shift
  sign "$@"
  ;;
*) usage ;;
esac
