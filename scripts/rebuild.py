#!/usr/bin/python3
"""Rebuilds a random-report release, as anyone may, and signs what the
rebuild got as an in-toto link, for the release's layout to count:

    RANDOM_REPORT_REBUILDER_KEY=KEY scripts/rebuild.py RELEASE-FOLDER OUT-FOLDER

KEY names one secret key of gpg's keyring, the rebuilder's; where the
release's Windows exe is signed, RANDOM_REPORT_CODESIGN_CAFILE may name the
authorities its published signature must chain to (the system's by
default), as for a release. Each of the
release's presets is built and packed again from the release's own source
tarball, not from a git checkout, in a fresh scratch root of the Debian
release that its build records name (scripts/debian-root.sh, which a
normal user runs too), given the release's published signatures, as the
reproducibility check builds them. Every file that the builds make must be
the release's, byte for byte, but the build records, which record the
root's own packages, newer than the build's: then the link,
rebuild.KEYID.link, is written into OUT-FOLDER, with its copies where
apt-transport-in-toto fetches it from a rebuilder, sources/PACKAGE/VERSION/
metadata. Otherwise it names each file that differs, one a line, writes
nothing and exits 1. It runs under Debian's python3, with securesystemslib
(package python3-securesystemslib); doc/releasing.md, "Rebuilds and
provenance", says more.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.dont_write_bytecode = True
sys.path.insert(0, str(ROOT / "packaging"))
import guard  # noqa: E402
import release_kit as kit  # noqa: E402

try:
    import provenance  # noqa: E402
except ImportError as missing:
    sys.exit(f"rebuild.py: cannot import securesystemslib, which signs the link (package python3-securesystemslib): "
             f"{missing}")

USAGE = "usage: RANDOM_REPORT_REBUILDER_KEY=KEY scripts/rebuild.py RELEASE-FOLDER OUT-FOLDER"
# The Debian releases a rebuild can be made on, by base-files' version.
SUITES = {"12": "bookworm", "13": "trixie"}
# What a rebuild needs beside the tools the build records name: the
# script that lists what a build made reads its manifest with jq; the
# published Authenticode signatures are attached, and checked against the
# system's authorities, with osslsigncode.
REBUILD_TOOLS = ["jq"]
AUTHENTICODE_TOOLS = ["osslsigncode", "ca-certificates"]


def fail(message):
    sys.exit(f"rebuild.py: {message}")


def say(message):
    print(f"rebuild.py: {message}", flush=True)


def checked_release(folder):
    """The model of the release in FOLDER, and its source tarball's path,
    once SHA256SUMS lists that tarball as it is."""
    if not (folder / "release.json").is_file() or not (folder / "SHA256SUMS").is_file():
        fail(f"{folder} is no release: it has no release.json and SHA256SUMS")
    try:
        release = kit.read_release(folder)
        tarball = provenance.source_tarball(release)
    except (ValueError, KeyError, StopIteration):
        fail(f"{folder}/release.json names no source tarball")
    sums = dict(reversed(line.split("  ", 1)) for line in (folder / "SHA256SUMS").read_text().splitlines()
                if "  " in line)
    if tarball not in sums:
        fail(f"SHA256SUMS does not list the source tarball {tarball}")
    if not (folder / tarball).is_file() or kit.sha256((folder / tarball).read_bytes()) != sums[tarball]:
        fail(f"{tarball} is not the source tarball that SHA256SUMS lists")
    return release, tarball


def rebuilder_key():
    """The rebuilder's key's fingerprint, once it has signed as the link
    will be signed."""
    given = os.environ.get("RANDOM_REPORT_REBUILDER_KEY", "")
    if not given:
        fail(f"RANDOM_REPORT_REBUILDER_KEY is not set: it names the gpg key that signs the rebuild's link: {USAGE}")
    fingerprint, expires = kit.secret_key("RANDOM_REPORT_REBUILDER_KEY", given)
    if expires is not None and expires < time.time():
        fail(f"RANDOM_REPORT_REBUILDER_KEY {given} is the key {fingerprint}, which has expired")
    provenance.check_signer("RANDOM_REPORT_REBUILDER_KEY", fingerprint)
    return fingerprint


def suite_of(toolchains):
    """The Debian release that the build records name, by the base-files
    they were made with, given their TOOLCHAINS: one, for all of them."""
    versions = set()
    for packages in toolchains.values():
        found = [re.fullmatch(r"base-files \(= ([0-9]+)\..*\)", package) for package in packages]
        versions.add(next((match.group(1) for match in found if match), None))
    if not versions:
        fail("the release has no build records, which name the Debian release it was built on")
    if None in versions or len(versions) > 1:
        fail(f"the build records do not name one Debian release by base-files: {sorted(map(str, versions))}")
    version = versions.pop()
    if version not in SUITES:
        fail(f"the release was built on Debian {version}; rebuild.py makes roots of Debian "
             f"{', '.join(SUITES)} alone")
    return SUITES[version]


def packages(toolchains, release, sources):
    """What the root installs: every package that the build records name,
    the release tools that the sources' build finds, by package, and what
    the rebuild itself runs."""
    names = {package.split()[0] for packages in toolchains.values() for package in packages}
    cmake = (sources / "cmake" / "RandomReportPackaging.cmake").read_text()
    names.update(re.findall(r"^\s+[a-z0-9_]+=[A-Z0-9_]+=([a-z0-9][a-z0-9.+-]*)\)?$", cmake, re.M))
    names.update(REBUILD_TOOLS)
    # A cross build's records name the compiler's own package, g++-12-TRIPLET
    # say, and not Debian's g++-TRIPLET, which gives its TRIPLET-g++.
    native = subprocess.run(["dpkg-architecture", "-qDEB_HOST_GNU_TYPE"], capture_output=True, text=True).stdout.strip()
    names.update(f"g++-{platform['triplet']}" for platform in release["platforms"]
                 if platform["system"] == "Linux" and platform["triplet"] != native)
    if any(entry["kind"] == "authenticode-signature" for entry in release["files"]):
        names.update(AUTHENTICODE_TOOLS)
    return sorted(names)


# What runs in the root, as its root: the tools, the sources unpacked
# from the tarball, each preset built and packed, and what each made
# gathered in /rebuild/out.
IN_ROOT = r"""set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
apt-get update -q >/dev/null
apt-get install -y -q --no-install-recommends "$@" >/rebuild/apt.log 2>&1 || {
  cat /rebuild/apt.log >&2
  exit 1
}
cd /rebuild
tar -xzf "$TARBALL"
mkdir out
for preset in $PRESETS; do
  "$SOURCES/scripts/build-release-files.sh" "$preset" >"$preset.made"
  while IFS= read -r made; do cp "$made" out/; done <"$preset.made"
done
"""


def rebuild(folder, release, tarball, work):
    """Rebuilds the release in a fresh root in WORK; the folder of the
    files the builds made, and the Debian release."""
    toolchains = provenance.toolchains(folder, release)
    suite = suite_of(toolchains)
    with tempfile.TemporaryDirectory(dir=work) as unpacked:
        guard.run("tar", "-xzf", folder / tarball, "-C", unpacked, "--wildcards", "*/cmake/RandomReportPackaging.cmake")
        sources = next(Path(unpacked).iterdir())
        needed = packages(toolchains, release, sources)
    # From a base with these packages, which debian-root.sh keeps for a
    # day: the root installs them again, where the archive has newer.
    root = work / "root"
    guard.run(ROOT / "scripts" / "debian-root.sh", "make", suite, root, *needed)
    inside = root / "rebuild"
    inside.mkdir()
    shutil.copyfile(folder / tarball, inside / tarball)
    environment = {"TARBALL": tarball, "SOURCES": f"/rebuild/{sources.name}",
                   "PRESETS": " ".join(platform["preset"] for platform in release["platforms"])}
    # The published signatures, attached where the release signs.
    signatures = inside / "signatures"
    signatures.mkdir()
    for entry in release["files"]:
        if entry["kind"] in ("authenticode-signature", "rpm-package"):
            shutil.copyfile(folder / entry["path"], signatures / Path(entry["path"]).name)
        if entry["kind"] == "authenticode-signature":
            setting = ("RANDOM_REPORT_CODESIGN_MSI_SIGNATURE" if entry["describes"].endswith(".msi")
                       else "RANDOM_REPORT_CODESIGN_SIGNATURE")
            environment[setting] = f"/rebuild/signatures/{Path(entry['path']).name}"
    if release.get("fingerprints") and any(entry["kind"] == "rpm-package" for entry in release["files"]):
        environment["RANDOM_REPORT_RPM_SIGNATURES"] = "/rebuild/signatures"
    cafile = os.environ.get("RANDOM_REPORT_CODESIGN_CAFILE")
    if cafile:
        shutil.copyfile(cafile, inside / "authorities.pem")
        environment["RANDOM_REPORT_CODESIGN_CAFILE"] = "/rebuild/authorities.pem"
    for field, setting in (("maintainer", "RANDOM_REPORT_MAINTAINER"), ("release_url", "RANDOM_REPORT_RELEASE_URL")):
        if release.get(field):
            environment[setting] = release[field]
    (inside / "rebuild.sh").write_text(IN_ROOT)
    say(f"rebuilding {environment['PRESETS']} from {tarball} in a fresh root of Debian {suite}")
    guard.run(ROOT / "scripts" / "debian-root.sh", "enter", "--share-cache", root,
              "env", *(f"{name}={value}" for name, value in environment.items()),
              "bash", "/rebuild/rebuild.sh", *needed)
    return inside / "out", suite


def main(argv):
    if len(argv) != 2 or any(argument.startswith("-") for argument in argv):
        print(USAGE, file=sys.stderr)
        sys.exit(2)
    started = time.monotonic()
    folder, out = Path(argv[0]).resolve(), Path(argv[1]).resolve()
    release, tarball = checked_release(folder)
    fingerprint = rebuilder_key()
    if out.exists() and not out.is_dir():
        fail(f"{out} is no folder")
    work = guard.scratch_folder("random-report-rebuild.")
    made, suite = rebuild(folder, release, tarball, work)

    # The build records are not compared: each records the machine it was
    # made on, whose packages a later root of the same Debian release has
    # newer; the link says what the rebuild's were.
    expected = provenance.rebuilt_files(release)
    records = {Path(entry["path"]).name for entry in release["files"] if entry["kind"] == "build-record"}
    rebuilt = {path.name: path for path in made.iterdir()}
    differing = []
    for path in expected:
        name = Path(path).name
        if name not in rebuilt:
            differing.append(f"NOT REBUILT: {path}: the rebuild did not make it")
        elif rebuilt[name].read_bytes() != (folder / path).read_bytes():
            differing.append(f"DIFFERS: {path}: the rebuild's bytes are not the release's")
    for name in sorted(set(rebuilt) - {Path(path).name for path in expected} - records):
        differing.append(f"NOT RELEASED: {name}: the rebuild made it, and the release has no such file")
    if differing:
        print("\n".join(differing), file=sys.stderr)
        fail(f"the rebuild of random-report {release['version']} is not the release: {len(differing)} files "
             f"differ (above); no link is written")

    products = {path: {"sha256": kit.sha256(rebuilt[Path(path).name].read_bytes())} for path in expected}
    environment = {"debian": suite, "presets": [platform["preset"] for platform in release["platforms"]],
                   "toolchains": provenance.toolchains(folder, release, rebuilt)}
    link = provenance.signed(provenance.link(provenance.REBUILD, provenance.artifacts(folder, [tarball]), products,
                                             environment), [fingerprint])
    # Written whole, beside their place, then moved in.
    out.mkdir(parents=True, exist_ok=True)
    written = [provenance.link_name(provenance.REBUILD, fingerprint), *provenance.published_links(release)]
    for path in written:
        target = out / path
        target.parent.mkdir(parents=True, exist_ok=True)
        staged = target.with_name(f".{target.name}.new")
        provenance.dump(link, staged)
        os.replace(staged, target)
    say(f"random-report {release['version']} rebuilt alike on Debian {suite} in "
        f"{time.monotonic() - started:.0f} s: {len(products)} files; {out / written[0]}, signed with {fingerprint}")


if __name__ == "__main__":
    guard.guarded(main)
