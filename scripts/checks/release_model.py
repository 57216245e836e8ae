#!/usr/bin/env python3
"""Checks what a release's model, release.json, claims against the release
folder itself:

    release_model.py RELEASE_DIR

Every file of the folder is listed once, and every listed file is there,
with the size and SHA-256 it is listed with; SHA256SUMS lists every other
file with its own SHA-256, as sha256sum reads it; each kind is one the
release makes, each platform one of the release's, and what each file
runs on is its platform's; each platform is its row of the platform table
of the commit the release is of (read from the source tarball), and each
program's build record names the platform's triplet as its host; the
files that describe a file name it, and every archive, Debian package,
RPM and Windows installer has its two SBOMs and its build record; the version and commit are the
source tarball's.

Its expectations come from the folder, the source tarball and the
platform table, not from the code that wrote the model.
"""
import hashlib
import re
import sys
import tarfile
from pathlib import Path

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "packaging"))
from release_kit import platforms, read_release, report  # noqa: E402

# Each kind of file a release holds, told by its path, VERSION standing for
# the release's version: the check's own, not the writer's list, so that a
# file the writer gives the wrong kind fails here.
KINDS = {
    "source-tarball": r"random-report-VERSION\.tar\.gz",
    "archive": r"random-report-VERSION-[A-Za-z0-9_]+-[a-z0-9_]+\.(tar\.gz|zip)",
    "debian-package": r"random-report_VERSION_[a-z0-9]+\.deb",
    "rpm-package": r"random-report-VERSION-1\.[a-z0-9_]+\.rpm",
    "windows-installer": r"random-report-VERSION-Windows-[a-z0-9_]+\.msi",
    "sbom-cyclonedx": r"[^/]+\.(tar\.gz|zip|deb|rpm|msi|tar)\.cdx\.json",
    "sbom-spdx": r"[^/]+\.(tar\.gz|zip|deb|rpm|msi|tar)\.spdx\.json",
    "build-record": r"[^/]+\.buildinfo",
    "authenticode-signature": r"random-report-VERSION-Windows-[a-z0-9_]+\.(exe|msi)\.sig",
    "debian-source": r"[^/]+\.dsc",
    "debian-source-file": r"[^/]+\.(orig(-[a-z0-9]+)?\.tar|debian\.tar|tar|diff)\.[a-z0-9]+(\.asc)?",
    "missing-sources": r"MISSING-SOURCES\.txt",
    "release-notes": r"RELEASE-NOTES\.md",
    "security-policy": r"SECURITY\.md",
    "openpgp-keyring": r"random-report-archive-keyring\.gpg",
    "keyring-package": r"random-report-archive-keyring_VERSION_all\.deb",
    "apt-repository": r"apt/.+",
    "apt-source-entry": r"random-report\.sources",
    "rpm-repository": r"rpm/.+",
    "rpm-repo-file": r"random-report\.repo",
    "oci-image": r"random-report-VERSION-oci\.tar",
    "winget-manifest": r"winget/.+\.yaml",
    "scoop-manifest": r"random-report\.json",
    "verify-script": r"verify-release",
    "download-page": r"index\.html",
    "release-model": r"release\.json",
    "checksums": r"SHA256SUMS",
    "checksums-signature": r"SHA256SUMS\.asc",
    "minisign-signature": r"SHA256SUMS(\.next)?\.minisig",
    "in-toto-layout": r"random-report-VERSION\.layout",
    "in-toto-link": r"build\.[0-9a-f]{8}\.link",
    "in-toto-link-for-apt": r"sources/random-report(-archive-keyring)?/VERSION/metadata",
}
# The files made after the model, which it lists without size or SHA-256.
LATER_KINDS = ("release-model", "checksums", "checksums-signature", "minisign-signature", "in-toto-layout",
               "in-toto-link", "in-toto-link-for-apt")

faults = []


def expect(condition, fault):
    if not condition:
        faults.append(fault)


def record_fields(path):
    return dict(line.split(": ", 1) for line in path.read_text().splitlines() if ": " in line and line[0] != " ")


def check(folder, release):
    files = release["files"]
    listed = [entry["path"] for entry in files]
    present = sorted(p.relative_to(folder).as_posix() for p in folder.rglob("*") if p.is_file())
    expect(len(listed) == len(set(listed)), "release.json lists a file twice")
    for path in sorted(set(present) - set(listed)):
        faults.append(f"release.json does not list {path}")
    for path in sorted(set(listed) - set(present)):
        faults.append(f"release.json lists {path}, which the folder lacks")

    by_path = {entry["path"]: entry for entry in files}
    presets = {platform["preset"]: platform for platform in release["platforms"]}
    for entry in files:
        path, kind = entry["path"], entry["kind"]
        expect(kind in KINDS, f"{path} is of no kind that a release makes: {kind}")
        expect(kind not in KINDS or re.fullmatch(KINDS[kind].replace("VERSION", re.escape(release["version"])), path),
               f"{path} is not a file of the kind {kind}")
        if (folder / path).is_file() and kind not in LATER_KINDS:
            data = (folder / path).read_bytes()
            expect(entry.get("size") == len(data), f"{path} is listed as {entry.get('size')} bytes, and is {len(data)}")
            digest = hashlib.sha256(data).hexdigest()
            expect(entry.get("sha256") == digest, f"{path}'s SHA-256 is listed as {entry.get('sha256')}, and is {digest}")
        platform = entry.get("platform")
        if platform is not None:
            expect(platform in presets, f"{path} is for the platform {platform}, which the release has not")
        expected_runs_on = presets[platform]["runs_on"] if platform in presets else None
        expect(entry.get("runs_on") == expected_runs_on,
               f"{path} is said to run on {entry.get('runs_on')!r}, and its platform on {expected_runs_on!r}")
        describes = entry.get("describes")
        if describes is not None:
            expect(describes in by_path, f"{path} describes {describes}, which release.json does not list")
        describers = sorted(other["path"] for other in files if other.get("describes") == path)
        expect(sorted(entry.get("described_by", [])) == describers,
               f"{path} is said to be described by {entry.get('described_by')}, and is by {describers}")
        if kind in ("archive", "debian-package", "rpm-package", "windows-installer", "oci-image"):
            kinds = sorted(by_path[other]["kind"] for other in describers)
            needed_kinds = ["sbom-cyclonedx", "sbom-spdx"]
            # The image has no build of its own: its programs' are their tar.gz files'.
            if kind != "oci-image":
                needed_kinds.append("build-record")
            for needed in needed_kinds:
                expect(needed in kinds, f"{path} has no {needed}")

    # SHA256SUMS, read as sha256sum -c reads it.
    sums = {}
    for line in (folder / "SHA256SUMS").read_text().splitlines():
        digest, name = line.split("  ", 1)
        sums[name] = digest
    expected = sorted(path for path in present if not path.startswith("SHA256SUMS"))
    expect(sorted(sums) == expected, f"SHA256SUMS lists {sorted(set(sums) ^ set(expected))} other than the folder")
    for name, digest in sums.items():
        if (folder / name).is_file():
            expect(hashlib.sha256((folder / name).read_bytes()).hexdigest() == digest, f"SHA256SUMS is wrong of {name}")
    expect(("SHA256SUMS.asc" in listed) == bool(release["fingerprints"]),
           "release.json lists SHA256SUMS.asc where no key signs the release, or not where one does")
    minisigs = [entry["path"] for entry in files if entry["kind"] == "minisign-signature"]
    expect(len(minisigs) == len(release.get("minisign_keys", [])),
           f"release.json lists the minisign signatures {minisigs} for the keys {release.get('minisign_keys')}")

    # The version, the commit and the platform table, as the source tarball has them.
    version = release["version"]
    expect(folder.name == f"random-report-{version}", f"the folder {folder.name} is not of the version {version}")
    tarballs = [entry["path"] for entry in files if entry["kind"] == "source-tarball"]
    expect(tarballs == [f"random-report-{version}.tar.gz"], f"the source tarballs are {tarballs}")
    if tarballs and (folder / tarballs[0]).is_file():
        with tarfile.open(folder / tarballs[0]) as tarball:
            top = f"random-report-{version}"
            commit = tarball.extractfile(f"{top}/packaging/source-commit.txt").read().decode().split()[0]
            expect(release["commit"] == commit, f"release.json names the commit {release['commit']}, the sources {commit}")
            table = tarball.extractfile(f"{top}/cmake/platforms.tsv").read()
        rows = {row["preset"]: row for row in platforms(table.decode())}
        for preset, platform in presets.items():
            row = rows.get(preset)
            if row is None:
                faults.append(f"the platform table has no row for {preset}")
                continue
            for column in ("triplet", "oldest_cpus", "runs_on", "machines", "rpm_arch", "oci_platform"):
                expect(platform[column] == row[column],
                       f"release.json gives {preset}'s {column} as {platform[column]!r}, the table {row[column]!r}")
    for entry in files:
        if entry["kind"] == "build-record" and entry.get("platform") in presets and (folder / entry["path"]).is_file():
            host = record_fields(folder / entry["path"]).get("X-Host")
            triplet = presets[entry["platform"]]["triplet"]
            expect(host == triplet, f"{entry['path']} names the host {host}, and its platform is {triplet}")


def main(argv):
    if len(argv) != 1:
        sys.exit("usage: release_model.py RELEASE_DIR")
    folder = Path(argv[0]).resolve()
    release = read_release(folder)
    check(folder, release)
    report(faults, f"release model OK: release.json describes the {len(release['files'])} files of {folder.name} as they are")


if __name__ == "__main__":
    main(sys.argv[1:])
