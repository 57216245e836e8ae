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
# sign EXE SIGNATURE: signs EXE, the Windows program as the zip ships it,
# in place, with SHA-256, the program's name and, where
# RANDOM_REPORT_RELEASE_URL is set, that home page; signed at
# SOURCE_DATE_EPOCH, so that one key and one commit give the same bytes,
# unless a time-stamping authority countersigns. Writes the signature
# alone to SIGNATURE (DER PKCS#7, as osslsigncode extract-signature writes
# it). The build's packing step runs it on the staged exe, before the zip
# is packed (packaging/cpack/staged.cmake).
#
# attach EXE SIGNATURE: attaches SIGNATURE, a release's published
# signature, to EXE in place: the same exe, built again from the same
# sources, is then the release's signed exe byte for byte. osslsigncode
# checks the signature as it attaches it, against the certificate
# authorities of RANDOM_REPORT_CODESIGN_CAFILE (the system's unless set).
#
# usage: authenticode.sh check
#        SOURCE_DATE_EPOCH=SECONDS authenticode.sh sign EXE SIGNATURE
#        authenticode.sh attach EXE SIGNATURE
set -euo pipefail
usage() {
  echo "usage: authenticode.sh check | sign EXE SIGNATURE | attach EXE SIGNATURE" >&2
  exit 2
}
fail() {
  echo "authenticode.sh: $*" >&2
  exit 1
}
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
  local exe=$1 signature=$2 homepage=${RANDOM_REPORT_RELEASE_URL-}
  : "${SOURCE_DATE_EPOCH:?SOURCE_DATE_EPOCH must be set}"
  check
  local work
  work=$(mktemp -d)
  # shellcheck disable=SC2064 # the folder of this call
  trap "rm -rf '$work'" RETURN
  local options=(-h sha256 -n random-report -certs "$cert" -key "$key" -time "$SOURCE_DATE_EPOCH")
  [[ -z $homepage ]] || options+=(-i "$homepage")
  if pkcs11_key; then
    options+=(-pkcs11module "$module")
  fi
  [[ -z $tsa ]] || options+=(-ts "$tsa")
  osslsigncode sign "${options[@]}" -in "$exe" -out "$work/signed.exe" >"$work/sign.log" 2>&1 || {
    cat "$work/sign.log" >&2
    fail "osslsigncode could not sign $exe"
  }
  rm -f "$signature"
  osslsigncode extract-signature -in "$work/signed.exe" -out "$signature" >"$work/extract.log" 2>&1 || {
    cat "$work/extract.log" >&2
    fail "osslsigncode could not extract the signature of $exe"
  }
  # Written over the staged exe, which keeps the mode it was installed with.
  cat "$work/signed.exe" >"$exe"
}

attach() {
  local exe=$1 signature=$2 work
  work=$(mktemp -d)
  # shellcheck disable=SC2064 # the folder of this call
  trap "rm -rf '$work'" RETURN
  osslsigncode attach-signature -sigin "$signature" -CAfile "${RANDOM_REPORT_CODESIGN_CAFILE:-/etc/ssl/certs/ca-certificates.crt}" \
    -in "$exe" -out "$work/signed.exe" >"$work/attach.log" 2>&1 || {
    cat "$work/attach.log" >&2
    fail "osslsigncode could not attach the signature $signature to $exe"
  }
  cat "$work/signed.exe" >"$exe"
}

case ${1-} in
check)
  (($# == 1)) || usage
  check
  ;;
sign | attach)
  (($# == 3)) || usage
  "$@"
  ;;
*) usage ;;
esac
