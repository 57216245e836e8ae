#!/usr/bin/env python3
"""Checks that a build made what its configure step's summary and its
manifest say it makes, and nothing they do not:

    made-files.py BUILD_DIR LOG FEATURE...

LOG is the output of the build's `cmake --workflow`, whose summary lists
the features enabled and disabled. FEATURE... are the release files'
features that must be enabled (fixed-form-archives, debian-package,
rpm-package, sboms, build-records); every other one of them must not be.
The files of each enabled feature are looked for in BUILD_DIR by their
names alone, not by the manifest's word, and must be those the manifest
lists, each of them there.
"""
import re
import sys
import tarfile
from pathlib import Path

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "packaging"))
from release_kit import read_manifest, report  # noqa: E402

FEATURES = ("fixed-form-archives", "debian-package", "rpm-package", "sboms", "build-records")


def summary(log):
    """The features the summary lists as enabled, and as disabled."""
    lists = {"enabled": set(), "disabled": set()}
    current = None
    for line in log.splitlines():
        heading = re.match(r"-- The following features have been (enabled|disabled):", line)
        if heading:
            current = lists[heading.group(1)]
        elif line.startswith("-- "):
            current = None
        elif current is not None and (item := re.match(r" \* ([^,]+),", line)):
            current.add(item.group(1))
    return lists["enabled"], lists["disabled"]


def main(argv):
    if len(argv) < 2 or not set(argv[2:]) <= set(FEATURES):
        sys.exit(f"usage: made-files.py BUILD_DIR LOG [{'|'.join(FEATURES)}]...")
    build, log, required = Path(argv[0]), Path(argv[1]).read_text(), set(argv[2:])
    faults = []
    enabled, disabled = summary(log)
    if not enabled:
        faults.append("the build's output has no summary of its features")
    for feature in FEATURES:
        if feature in required and feature not in enabled:
            faults.append(f"the summary does not enable {feature}")
        if feature not in required and feature in enabled:
            faults.append(f"the summary enables {feature}, which this machine lacks the tools for")
        if feature in enabled and feature in disabled:
            faults.append(f"the summary lists {feature} as enabled and as disabled")

    def found(pattern):
        return sorted(path.name for path in build.glob(pattern))

    # What the enabled features make, by name.
    archives = found("random-report-*.tar.gz") + found("random-report-*.zip")
    if len(archives) != 1:
        faults.append(f"{build} holds {len(archives)} archives, not one: {archives}")
    expected = set(archives)
    described = list(archives)
    for feature, pattern in (("debian-package", "random-report_*.deb"), ("rpm-package", "random-report-*.rpm")):
        packages = found(pattern)
        if feature in enabled and len(packages) != 1:
            faults.append(f"{feature} is enabled, and {build} holds {len(packages)} of {pattern}: {packages}")
        if feature not in enabled and packages:
            faults.append(f"{feature} is not enabled, yet {build} holds {packages}")
        expected.update(packages)
        described += packages
    sboms = found("*.cdx.json") + found("*.spdx.json")
    if "sboms" in enabled:
        wanted = {f"{name}{suffix}" for name in described for suffix in (".cdx.json", ".spdx.json")}
        faults += [f"sboms is enabled, and {build} has no {name}" for name in sorted(wanted - set(sboms))]
    elif sboms:
        faults.append(f"sboms is not enabled, yet {build} holds {sboms}")
    expected.update(sboms)
    records = found("*.buildinfo")
    if "build-records" in enabled and len(records) != len(described):
        faults.append(f"build-records is enabled, and {build} holds {len(records)} records for "
                      f"{len(described)} files: {records}")
    if "build-records" not in enabled and records:
        faults.append(f"build-records is not enabled, yet {build} holds {records}")
    expected.update(records)

    manifest = read_manifest(build / "build-manifest.json")
    listed = {entry["name"] for entry in manifest["files"]}
    faults += [f"the manifest lists {name}, which is not in {build}" for name in sorted(listed - expected)]
    faults += [f"{build} holds {name}, which the manifest does not list" for name in sorted(expected - listed)]

    archive = next((entry for entry in manifest["files"] if entry["kind"] == "archive"), None)
    form = "fixed" if "fixed-form-archives" in enabled else "cpack"
    if archive is None or archive.get("form") != form:
        faults.append(f"the manifest does not give the archive's form as {form}")
    elif form == "fixed" and archives and archives[0].endswith(".tar.gz"):
        with tarfile.open(build / archives[0]) as tar:
            names = tar.getnames()
        if names != sorted(names):
            faults.append(f"{archives[0]}'s members are not in name order: {names}")
    report(faults, f"made-files: {build} holds what its summary and its manifest say, and only that "
                   f"({', '.join(sorted(enabled & set(FEATURES))) or 'the archive alone'})")


if __name__ == "__main__":
    main(sys.argv[1:])
