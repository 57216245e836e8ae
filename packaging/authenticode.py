"""Authenticode for the Windows release, with osslsigncode, from the
code-signing settings:
- RANDOM_REPORT_CODESIGN_CERT: the certificate chain, PEM, the signing
  certificate first;
- RANDOM_REPORT_CODESIGN_KEY: its private key, a PEM file or a PKCS#11 URI
  (pkcs11:...; a PIN in it as pin-source=file:PATH, or pin-value);
- RANDOM_REPORT_CODESIGN_PKCS11_MODULE: the PKCS#11 module that holds a key
  named by a URI (a token's, an HSM's, SoftHSM2's);
- RANDOM_REPORT_CODESIGN_TSA: optionally, the URL of an RFC 3161
  time-stamping authority;
- RANDOM_REPORT_CODESIGN_SIGNATURE: instead of them, a release's published
  signature, attached to the exe, so that a rebuild of the release's
  sources packs the release's zip; osslsigncode checks it as it attaches
  it, against the certificate authorities of RANDOM_REPORT_CODESIGN_CAFILE
  (the system's unless set);
- RANDOM_REPORT_CODESIGN_MSI_SIGNATURE: with it, the release's published
  signature of its Windows installer, attached so too.
The exe and the installer are signed alike, each by sign().
"""
import os
import subprocess
import tempfile
import time
from pathlib import Path

from release_kit import fail

SETTINGS = ("RANDOM_REPORT_CODESIGN_CERT", "RANDOM_REPORT_CODESIGN_KEY")
# The published signatures that a rebuild attaches: the exe's, the installer's.
EXE_SIGNATURE = "RANDOM_REPORT_CODESIGN_SIGNATURE"
INSTALLER_SIGNATURE = "RANDOM_REPORT_CODESIGN_MSI_SIGNATURE"


def wanted():
    """Whether the exe is to be signed, or given a release's signature."""
    return any(os.environ.get(name) for name in (*SETTINGS, EXE_SIGNATURE))


def openssl(*arguments, **options):
    return subprocess.run(["openssl", *arguments], capture_output=True, text=True, **options)


def certificate_end(cert):
    """The day the certificate CERT ends, YYYY-MM-DD, from openssl's
    "notAfter=Dec 21 12:00:00 2027 GMT"."""
    end = openssl("x509", "-in", cert, "-noout", "-enddate").stdout
    return time.strftime("%Y-%m-%d", time.strptime(end.strip().removeprefix("notAfter="), "%b %d %H:%M:%S %Y %Z"))


def public_key_of_key(key, module):
    """The key's public half, PEM. A token's key is read through libp11's
    OpenSSL engine, given the module in a configuration of its own."""
    if not key.startswith("pkcs11:"):
        return openssl("pkey", "-in", key, "-pubout")
    with tempfile.NamedTemporaryFile("w", suffix=".cnf") as config:
        config.write("\n".join(["openssl_conf = init", "[init]", "engines = engines", "[engines]", "pkcs11 = pkcs11",
                                "[pkcs11]", f"MODULE_PATH = {module}", "init = 0"]) + "\n")
        config.flush()
        return openssl("pkey", "-engine", "pkcs11", "-inform", "engine", "-in", key, "-pubout",
                       env={**os.environ, "OPENSSL_CONF": config.name})


def check():
    """Refuses, naming why, a certificate that has expired or expires
    within 90 days, one without the code-signing extended key usage, and a
    key that is not the certificate's."""
    cert, key = (os.environ.get(name, "") for name in SETTINGS)
    module = os.environ.get("RANDOM_REPORT_CODESIGN_PKCS11_MODULE", "")
    if not cert or not key:
        fail("RANDOM_REPORT_CODESIGN_CERT and RANDOM_REPORT_CODESIGN_KEY go together")
    if not os.access(cert, os.R_OK):
        fail(f"cannot read the code-signing certificate {cert}")
    if openssl("x509", "-in", cert, "-noout").returncode:
        fail(f"{cert} is not a PEM certificate")
    if key.startswith("pkcs11:"):
        if not module:
            fail(f"the key {key} is a PKCS#11 URI, and RANDOM_REPORT_CODESIGN_PKCS11_MODULE names no module")
        if not os.access(module, os.R_OK):
            fail(f"cannot read the PKCS#11 module {module}")
    elif not os.access(key, os.R_OK):
        fail(f"cannot read the code-signing key {key}")
    day = certificate_end(cert)
    if openssl("x509", "-in", cert, "-noout", "-checkend", "0").returncode:
        fail(f"the code-signing certificate {cert} expired on {day}")
    if openssl("x509", "-in", cert, "-noout", "-checkend", str(90 * 86400)).returncode:
        fail(f"the code-signing certificate {cert} expires on {day}, within 90 days: renew it first")
    if "Code Signing" not in openssl("x509", "-in", cert, "-noout", "-ext", "extendedKeyUsage").stdout:
        fail(f"the certificate {cert} is not for code signing: it lacks the code-signing extended key usage")
    theirs = openssl("x509", "-in", cert, "-noout", "-pubkey").stdout
    ours = public_key_of_key(key, module)
    if ours.returncode:
        fail(f"cannot read the public half of the key {key}")
    if ours.stdout != theirs:
        fail(f"the key {key} is not the key of the certificate {cert}")


def osslsigncode(what, *arguments):
    done = subprocess.run(["osslsigncode", *arguments], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if done.returncode:
        fail(f"{done.stdout}osslsigncode could not {what}")


def sign(signed_file, signature, given_setting=EXE_SIGNATURE):
    """Signs SIGNED_FILE, the Windows program as the zip ships it or the
    installer, in place, with SHA-256, the program's name and, where
    RANDOM_REPORT_RELEASE_URL is set, that home page; signed at
    SOURCE_DATE_EPOCH, so that one key and one commit give the same bytes,
    unless a time-stamping authority countersigns; or attaches the
    published signature that GIVEN_SETTING names. Writes the signature
    alone to SIGNATURE (DER PKCS#7, as osslsigncode extract-signature
    writes it)."""
    signed_file = Path(signed_file)
    with tempfile.TemporaryDirectory() as work:
        signed = Path(work, "signed" + signed_file.suffix)
        given = os.environ.get(given_setting)
        if os.environ.get(EXE_SIGNATURE) and not given:
            fail(f"cannot sign {signed_file.name}: {EXE_SIGNATURE} gives the exe's published signature, "
                 f"and {given_setting} gives none of it")
        if given:
            cafile = os.environ.get("RANDOM_REPORT_CODESIGN_CAFILE") or "/etc/ssl/certs/ca-certificates.crt"
            osslsigncode(f"attach the signature {given} to {signed_file}", "attach-signature", "-sigin", given,
                         "-CAfile", cafile, "-in", str(signed_file), "-out", str(signed))
        else:
            check()
            cert, key = (os.environ[name] for name in SETTINGS)
            options = ["-h", "sha256", "-n", "random-report", "-certs", cert, "-key", key,
                       "-time", os.environ["SOURCE_DATE_EPOCH"]]
            if os.environ.get("RANDOM_REPORT_RELEASE_URL"):
                options += ["-i", os.environ["RANDOM_REPORT_RELEASE_URL"]]
            if key.startswith("pkcs11:"):
                options += ["-pkcs11module", os.environ.get("RANDOM_REPORT_CODESIGN_PKCS11_MODULE", "")]
            if os.environ.get("RANDOM_REPORT_CODESIGN_TSA"):
                options += ["-ts", os.environ["RANDOM_REPORT_CODESIGN_TSA"]]
            osslsigncode(f"sign {signed_file}", "sign", *options, "-in", str(signed_file), "-out", str(signed))
        # Beside the zip or the installer however it came by it, for those
        # who check the signature without the file.
        Path(signature).unlink(missing_ok=True)
        osslsigncode(f"extract the signature of {signed_file}", "extract-signature", "-in", str(signed),
                     "-out", str(signature))
        # Written over the file, which keeps the mode it was made with.
        signed_file.write_bytes(signed.read_bytes())
