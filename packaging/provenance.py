"""A release's provenance as in-toto metadata, for in-toto-verify and
apt-transport-in-toto: the layout that the release key signs, which names
who builds a release and who rebuilds it and what each must agree with,
and the link of the build itself. Imported by scripts/release.py, which
writes both once the release's model is written, and by scripts/rebuild.py,
which writes a rebuilder's link.

The layout is the release's own, naming its files: a rebuild agrees only
where it remade every file of the release presets' builds, byte for byte
as the build's link lists them; and the files a user holds, the ones they
downloaded or the one .deb that apt fetched, must be the build's. Its
rules and where apt looks for the links are in doc/releasing.md,
"Rebuilds and provenance".

The metadata is in-toto's (0.9, which Debian 12's in-toto 1.3 reads),
written here as JSON and signed with gpg through securesystemslib, which
Debian 12 and 13 both have: Debian 13 has no in-toto of its own.
"""
import json
import subprocess
import tempfile
import time
from pathlib import Path

from securesystemslib.formats import encode_canonical

try:
    from securesystemslib.gpg import functions as openpgp
except ImportError:
    # Debian 13's securesystemslib (1.x) keeps the same functions, unlisted.
    from securesystemslib._gpg import functions as openpgp

import release_kit as kit

BUILD, REBUILD, INSPECTION = "build", "rebuild", "held-files"
# The release's own files that its link cannot list: those that list or
# sign it, and the layout and links beside them.
CHECKSUMS = ("SHA256SUMS", "SHA256SUMS.*")
# How long a layout holds from its commit's date: past it, in-toto-verify
# refuses it, as it would a key that expired.
LAYOUT_YEARS = 10


def layout_name(version):
    return f"random-report-{version}.layout"


def link_name(step, fingerprint):
    """A link's file name, as in-toto looks for it: the step's, and the
    first 8 digits of its signer's key ID."""
    return f"{step}.{fingerprint.lower()[:8]}.link"


def published_links(release):
    """Where apt-transport-in-toto fetches a link of the release modelled
    by RELEASE, under each address it is given: one path for each of the
    release's .debs, SOURCE/VERSION/metadata, named as that method reads
    them off the .deb's file name."""
    paths = set()
    for entry in release["files"]:
        name = Path(entry["path"]).name
        if entry["kind"] in ("debian-package", "keyring-package"):
            package, version = name.split("_")[:2]
            paths.add(f"sources/{package}/{version}/metadata")
    return sorted(paths)


def rebuilt_files(release):
    """The files that a rebuild of the release modelled by RELEASE makes
    again: those of its presets' builds, but the build records, which are
    dated by the clock."""
    return [entry["path"] for entry in release["files"]
            if entry["platform"] and entry["kind"] != "build-record"]


def rebuilders(path):
    """The fingerprints and in-toto public keys of the armoured OpenPGP
    keys in the file PATH, read in a keyring of their own; refused in one
    line where gpg reads none."""
    with tempfile.TemporaryDirectory() as home:
        imported = subprocess.run(["gpg", "--batch", "--homedir", home, "--import", path], capture_output=True,
                                  text=True)
        listing = subprocess.run(["gpg", "--batch", "--homedir", home, "--with-colons", "--list-keys"],
                                 capture_output=True, text=True).stdout
        fingerprints, primary = [], False
        for line in listing.splitlines():
            fields = line.split(":")
            if fields[0] == "pub":
                primary = True
            elif fields[0] == "fpr" and primary:
                fingerprints.append(fields[9])
                primary = False
        if imported.returncode or not fingerprints:
            said = [line for line in imported.stderr.splitlines() if line.strip()]
            kit.fail(f"RANDOM_REPORT_REBUILDERS is '{path}', in which gpg reads no OpenPGP public key"
                     + (f": {said[-1]}" if said else ""))
        return fingerprints, {fingerprint.lower(): openpgp.export_pubkey(fingerprint, homedir=home)
                              for fingerprint in fingerprints}


def source_tarball(release):
    """The path of the source tarball of the release modelled by RELEASE."""
    return next(entry["path"] for entry in release["files"] if entry["kind"] == "source-tarball")


def layout(release, rebuilder_keys, required):
    """The layout of the release modelled by RELEASE, unsigned: the build
    by a release key, a rebuild by REQUIRED of REBUILDER_KEYS (in-toto
    public keys by key ID), and the inspection of the files a user holds."""
    version = release["version"]
    tarball = source_tarball(release)
    signers = [fingerprint.lower() for fingerprint in release["fingerprints"]]
    keys = {signer: openpgp.export_pubkey(signer) for signer in signers}
    build = step(BUILD, signers, 1, [["ALLOW", tarball], ["DISALLOW", "*"]], [["ALLOW", "*"]])
    steps = [build]
    if rebuilder_keys:
        keys.update(rebuilder_keys)
        # REQUIRE only asks for a file; MATCH then asks for the build's
        # bytes of each, and DISALLOW for nothing else.
        steps.append(step(
            REBUILD, sorted(rebuilder_keys), required,
            [["MATCH", tarball, "WITH", "MATERIALS", "FROM", BUILD], ["DISALLOW", "*"]],
            [*(["REQUIRE", path] for path in rebuilt_files(release)),
             ["MATCH", "*", "WITH", "PRODUCTS", "FROM", BUILD], ["DISALLOW", "*"]]))
    held = {"_type": "inspection", "name": INSPECTION, "run": ["true"], "expected_products": [["ALLOW", "*"]],
            "expected_materials": [
                ["MATCH", "*", "WITH", "PRODUCTS", "FROM", BUILD], ["ALLOW", layout_name(version)],
                ["ALLOW", f"{BUILD}.*.link"], ["ALLOW", f"{REBUILD}.*.link"], ["ALLOW", f"{INSPECTION}.link"],
                ["ALLOW", "sources/*/*/metadata"], *(["ALLOW", name] for name in CHECKSUMS), ["DISALLOW", "*"]]}
    expires = release["source_date_epoch"] + LAYOUT_YEARS * 365 * 86400
    readme = (f"random-report {version}: built by its release key"
              + (f", and rebuilt alike by {required} of {len(rebuilder_keys)} rebuilders" if rebuilder_keys else
                 ", and rebuilt by no one else yet"))
    return {"_type": "layout", "steps": steps, "inspect": [held], "keys": keys, "readme": readme,
            "expires": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(expires))}


def step(name, pubkeys, threshold, materials, products):
    return {"_type": "step", "name": name, "pubkeys": pubkeys, "threshold": threshold, "expected_command": [],
            "expected_materials": materials, "expected_products": products}


def check_signer(name, fingerprint):
    """Fails, in one line, unless securesystemslib can read and sign with
    the key FINGERPRINT, setting NAME, as the layout and the links need:
    before anything is built."""
    try:
        openpgp.export_pubkey(fingerprint)
        openpgp.create_signature(b"random-report", fingerprint)
    except Exception as error:  # securesystemslib raises gpg's failures, and a missing library's, as any of several
        kit.fail(f"securesystemslib cannot sign with {name}, {fingerprint}, as the in-toto metadata is signed: "
                 f"{error} (packages python3-securesystemslib and python3-cryptography)")


def signed(metadata, fingerprints):
    """METADATA, a link's or a layout's fields, signed by each of
    FINGERPRINTS with gpg's keyring, over its canonical JSON, as in-toto
    signs it."""
    signable = encode_canonical(metadata).encode("utf-8")
    signatures = []
    for fingerprint in fingerprints:
        try:
            signatures.append(openpgp.create_signature(signable, fingerprint))
        except Exception as error:  # securesystemslib raises gpg's failures as any of several
            kit.fail(f"gpg could not sign the in-toto {metadata['_type']} with {fingerprint}: {error}")
    return {"signatures": signatures, "signed": metadata}


def dump(block, path):
    """Writes the signed BLOCK to PATH as in-toto writes its metadata."""
    Path(path).write_text(json.dumps(block, indent=1, separators=(",", ": "), sort_keys=True))


def artifacts(folder, paths):
    return {path: {"sha256": kit.sha256((Path(folder) / path).read_bytes())} for path in paths}


def installed_packages(record):
    """The packages that the build record RECORD, a path, names as
    installed: 'NAME (= VERSION)' each."""
    from debian import deb822
    fields = deb822.BuildInfo(Path(record).read_text())
    return [" ".join(package.split()) for package in fields.get("Installed-Build-Depends", "").split(",")
            if package.strip()]


def toolchains(folder, release, records=None):
    """The packages installed for each build of the release modelled by
    RELEASE, by its build record's path: as the records in FOLDER name
    them, or those of RECORDS, by name, where it is given."""
    records = records or {}
    return {entry["path"]: installed_packages(records.get(Path(entry["path"]).name, Path(folder) / entry["path"]))
            for entry in release["files"] if entry["kind"] == "build-record"}


def release_metadata(release):
    """The paths and kinds of the layout and the build's link of the
    release modelled by RELEASE, and of the link's copies where
    apt-transport-in-toto looks for it."""
    return [(layout_name(release["version"]), "in-toto-layout"),
            (link_name(BUILD, release["fingerprints"][0]), "in-toto-link"),
            *((path, "in-toto-link-for-apt") for path in published_links(release))]


def write_release_metadata(folder, release, files, rebuilder_keys, required):
    """Writes the signed layout and the build's link, and its copies, into
    the release's FOLDER, whose release.json (RELEASE) is written and which
    holds FILES. The link's products are all of them but SHA256SUMS and its
    signatures, which list the link, and the layout and the links."""
    folder = Path(folder)
    signers = release["fingerprints"]
    (name, _), (link_path, _), *published = release_metadata(release)
    dump(signed(layout(release, rebuilder_keys, required), signers), folder / name)
    aside = {name, link_path, *(path for path, _ in published)}
    products = sorted((path for path in files if path not in aside and not Path(path).name.startswith("SHA256SUMS")),
                      key=lambda path: path.encode())
    tarball = source_tarball(release)
    environment = {"made_by": f"scripts/release.py {release['commit']}", "commit": release["commit"],
                   "presets": [platform["preset"] for platform in release["platforms"]],
                   "toolchains": toolchains(folder, release)}
    block = signed(link(BUILD, artifacts(folder, [tarball]), artifacts(folder, products), environment), signers[:1])
    dump(block, folder / link_path)
    for path, _ in published:
        (folder / path).parent.mkdir(parents=True, exist_ok=True)
        dump(block, folder / path)


def link(name, materials, products, environment):
    """A link of the step NAME, unsigned: MATERIALS and PRODUCTS as
    artifacts. The layout asks for no command, which in-toto-verify would
    only warn of; the environment says what made it."""
    return {"_type": "link", "name": name, "materials": materials, "products": products, "byproducts": {},
            "command": [], "environment": environment}
