#!/usr/bin/env python3
"""Makes the release files of one build from the archives that cpack
packed, each as the build's manifest lists it: packs each archive again in
a fixed form, members sorted by name whatever order the filesystem lists
them in (sorted-archive.sh); makes the Debian package from the archive
that the manifest says it is made from (debian-package.sh), and the RPM
likewise (rpm-package.sh); writes the
SBOMs (sbom.py) and the build record (build-record.sh) of each file that
the manifest lists them for. A part whose tools the build lacks is not
listed, as its configure step's summary said; a listed file whose tools
are gone since, or that is not made, fails the pack, named.

    SOURCE_DATE_EPOCH=SECONDS release-files.py MANIFEST STAGING OUTPUT_DIR ARCHIVE...

MANIFEST is the build's (build-manifest.json); STAGING is the folder cpack
staged the archives' files in, the program stripped (and signed) as they
ship it; OUTPUT_DIR is where the package and the records go, beside the
archives once cpack has copied them there.
"""
import os
import subprocess
import sys
from pathlib import Path

# The shared readers, imported without leaving compiled files in the tree.
sys.dont_write_bytecode = True
HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
from release_kit import fail, manifest_entry, read_manifest  # noqa: E402


def run(*command):
    subprocess.run([str(part) for part in command], check=True)


def check_tools(manifest, entry):
    """Fails, naming the file and the tool, where a tool that makes ENTRY
    is not there: the build found it, but it has gone since."""
    for tool in entry["tools"]:
        path = manifest["tools"].get(tool)
        if not path or not os.access(path, os.X_OK):
            program = tool.replace("_", "-")
            fail(f"cannot make {entry['name']}: its tool {program} ({path or 'not found'}) is not there; "
                 "install it and configure again")


def main(argv):
    if len(argv) < 4 or "SOURCE_DATE_EPOCH" not in os.environ:
        sys.exit("usage: SOURCE_DATE_EPOCH=SECONDS release-files.py MANIFEST STAGING OUTPUT_DIR ARCHIVE...")
    manifest_path, staging, output_dir = argv[0], Path(argv[1]), Path(argv[2])
    manifest = read_manifest(manifest_path)
    made = {}
    for archive in map(Path, argv[3:]):
        entry = manifest_entry(manifest, archive.name)
        if entry["kind"] != "archive":
            fail(f"the manifest lists {archive.name} as a {entry['kind']}, not an archive")
        if entry["form"] == "fixed":
            check_tools(manifest, entry)
            run("bash", HERE / "sorted-archive.sh", entry["format"], archive)
        made[archive.name] = archive

    packagers = {"debian-package": ("debian-package.sh", "Debian package"), "rpm-package": ("rpm-package.sh", "RPM")}
    for entry in manifest["files"]:
        if entry["kind"] in packagers and entry["made_from"] in made:
            script, what = packagers[entry["kind"]]
            check_tools(manifest, entry)
            package = output_dir / entry["name"]
            run("bash", HERE / script, manifest_path, made[entry["made_from"]], package)
            made[entry["name"]] = package
            print(f"release-files: {what} {package}")

    program_name = Path(manifest["program"]["file"]).name
    programs = [path for path in staging.rglob(program_name) if path.is_file()]
    for entry in manifest["files"]:
        described = made.get(entry.get("describes", ""))
        if not described:
            continue
        kind = manifest_entry(manifest, described.name)["kind"]
        if entry["kind"] in ("sbom-cyclonedx", "build-record"):
            check_tools(manifest, entry)
        if entry["kind"] == "sbom-cyclonedx":
            # sbom.py writes both SBOMs, the SPDX one too.
            run(sys.executable, HERE / "sbom.py", manifest_path, described, output_dir)
            print(f"release-files: SBOMs of {described.name} in {output_dir}")
        elif entry["kind"] == "build-record":
            if len(programs) != 1:
                fail(f"{staging} does not hold one {program_name}")
            record = output_dir / entry["name"]
            run("bash", HERE / "build-record.sh", manifest_path, kind, described, programs[0], record)
            print(f"release-files: build record {record}")

    # Every file the manifest lists, made: the archives here, which cpack
    # copies beside the rest. The exe's signature is made as the exe is
    # packed, and only where the pack has the code-signing settings.
    missing = [entry["name"] for entry in manifest["files"]
               if entry["kind"] != "authenticode-signature" and entry["name"] not in made
               and not (output_dir / entry["name"]).is_file()]
    if missing:
        fail(f"the build's manifest lists {', '.join(missing)}, which the pack did not make")


if __name__ == "__main__":
    main(sys.argv[1:])
