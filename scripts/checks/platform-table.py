#!/usr/bin/env python3
"""Checks that the platform table, cmake/platforms.tsv, and the presets,
CMakePresets.json, name the same platforms: each row's preset is a package
preset, with the configure, build, test and workflow presets of that name,
and each package preset has a row; a preset that cross-builds with a
toolchain file, cmake/toolchains/TRIPLET.cmake, is on the row of that
triplet; each row names what its platform runs on and the machines the
download page recommends it to; each Linux row, and no other, names the
platform of its container image, as OCI writes one.

    platform-table.py [SOURCE_DIR]

SOURCE_DIR is the checkout's own unless given. It prints each fault and
exits 1, or prints one line and exits 0.
"""
import json
import re
import sys
from pathlib import Path

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "packaging"))
from release_kit import platforms, report  # noqa: E402


def main(argv):
    if len(argv) > 1:
        sys.exit("usage: platform-table.py [SOURCE_DIR]")
    source = Path(argv[0] if argv else Path(__file__).resolve().parents[2])
    rows = platforms((source / "cmake" / "platforms.tsv").read_text())
    presets = json.loads((source / "CMakePresets.json").read_text())
    names = {kind: {preset["name"]: preset for preset in presets.get(kind, [])}
             for kind in ("configurePresets", "buildPresets", "testPresets", "packagePresets", "workflowPresets")}
    faults = []
    by_preset = {}
    for row in rows:
        preset = row["preset"]
        if preset in by_preset:
            faults.append(f"cmake/platforms.tsv has two rows for the preset {preset}")
        by_preset[preset] = row
        for kind, defined in names.items():
            if preset not in defined:
                faults.append(f"cmake/platforms.tsv has a row for {preset}, which CMakePresets.json has no {kind} of")
        if not row["runs_on"] or not row["machines"]:
            faults.append(f"the row of {preset} names no machines or nothing it runs on")
        linux = "-linux-" in row["triplet"]
        if linux != bool(row["oci_platform"]) or (
                linux and not re.fullmatch(r"[a-z0-9]+(/v[0-9]+)?", row["oci_platform"])):
            faults.append(f"the row of {preset} names the OCI platform '{row['oci_platform'] or '-'}': a Linux row "
                          f"names its image's GOARCH[/variant] (arm/v7), and any other '-'")
        toolchain = names["configurePresets"].get(preset, {}).get("toolchainFile", "")
        match = re.fullmatch(r"\$\{sourceDir\}/cmake/toolchains/(.+)\.cmake", toolchain)
        if match and match.group(1) != row["triplet"]:
            faults.append(f"the preset {preset} builds with the toolchain of {match.group(1)}, "
                          f"and its row names {row['triplet']}")
    for preset in names["packagePresets"]:
        if preset not in by_preset:
            faults.append(f"the package preset {preset} has no row in cmake/platforms.tsv")
    report(faults, f"platform table OK: its {len(rows)} rows are the {len(names['packagePresets'])} package presets")


if __name__ == "__main__":
    main(sys.argv[1:])
