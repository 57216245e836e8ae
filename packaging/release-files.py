#!/usr/bin/env python3
"""Makes the release files of one build from the archives that cpack
packed, each as the build's manifest lists it, in this one process: signs
the Windows exe with the code-signing settings (authenticode.py); packs
each archive again in a fixed form, members sorted by name whatever order
the filesystem lists them in, the exe signed; makes the Debian package and the RPM from the
archive that the manifest says each is made from, and the Windows
installer from the zip, signed as the exe is (windows_installer.py); writes the SBOMs and the
build record of each file that the manifest lists them for (packages.py,
sbom.py). A part whose tools the build lacks is not listed, as its
configure step's summary said; a listed file whose tools are gone since, or
that is not made, fails the pack, named.

    SOURCE_DATE_EPOCH=SECONDS release-files.py MANIFEST COMMIT STAGING OUTPUT_DIR ARCHIVE...

MANIFEST is the build's (build-manifest.json); COMMIT the commit the
sources are of, as cpack's hook found it; STAGING is the folder cpack
staged the archives' files in, the program stripped as they ship it, where
the exe is signed; OUTPUT_DIR is where the package and the records go,
beside the archives once cpack has copied them there.
"""
import os
import sys
from pathlib import Path

# The packaging's modules, imported without leaving compiled files in the
# tree.
sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parent))
import authenticode  # noqa: E402
import guard  # noqa: E402
import packages  # noqa: E402
import sbom  # noqa: E402
import windows_installer  # noqa: E402
from release_kit import fail, manifest_entry, read_manifest  # noqa: E402


def check_tools(manifest, entry):
    """Fails, naming the file and the tool, where a tool that makes ENTRY
    is not there: the build found it, but it has gone since."""
    for tool in entry["tools"]:
        path = manifest["tools"].get(tool)
        # A module, python3-debian's, is read; a program is run.
        if not path or not os.access(path, os.R_OK if path.endswith(".py") else os.X_OK):
            program = tool.replace("_", "-")
            fail(f"cannot make {entry['name']}: its tool {program} ({path or 'not found'}) is not there; "
                 "install it and configure again")


def main(argv):
    if len(argv) < 5 or "SOURCE_DATE_EPOCH" not in os.environ:
        sys.exit("usage: SOURCE_DATE_EPOCH=SECONDS release-files.py MANIFEST COMMIT STAGING OUTPUT_DIR ARCHIVE...")
    manifest_path, commit, staging, output_dir = argv[0], argv[1], Path(argv[2]), Path(argv[3])
    manifest = read_manifest(manifest_path)
    epoch = int(os.environ["SOURCE_DATE_EPOCH"])
    # The Windows exe, stripped as it ships, signed in the staging folder
    # before its zip is packed again, its signature alone beside the zip;
    # an unsigned pack leaves no signature of an earlier one.
    signed = None
    for entry in manifest["files"]:
        if entry["kind"] == "authenticode-signature" and manifest_entry(manifest, entry["describes"])["kind"] == "archive":
            (output_dir / entry["name"]).unlink(missing_ok=True)
            if authenticode.wanted():
                program_name = Path(manifest["program"]["file"]).name
                programs = [path for path in staging.rglob(program_name) if path.is_file()]
                if len(programs) != 1:
                    fail(f"{staging} does not hold one {program_name}")
                signed = programs[0]
                authenticode.sign(signed, output_dir / entry["name"])
    made = {}
    for archive in map(Path, argv[4:]):
        entry = manifest_entry(manifest, archive.name)
        if entry["kind"] != "archive":
            fail(f"the manifest lists {archive.name} as a {entry['kind']}, not an archive")
        if entry["form"] == "fixed":
            check_tools(manifest, entry)
            packages.fixed_archive(entry["format"], archive, epoch, signed)
        made[archive.name] = archive

    packagers = {"debian-package": (packages.debian_package, "Debian package"),
                 "rpm-package": (packages.rpm_package, "RPM")}
    for entry in manifest["files"]:
        if entry["kind"] in packagers and entry["made_from"] in made:
            make, what = packagers[entry["kind"]]
            check_tools(manifest, entry)
            package = output_dir / entry["name"]
            make(manifest, made[entry["made_from"]], package)
            made[entry["name"]] = package
            print(f"{guard.PROGRAM}: {what} {package}")

    # The Windows installer, of the zip's exe as it is packed, then signed
    # itself, its signature alone beside it as the exe's is.
    for entry in manifest["files"]:
        if entry["kind"] == "windows-installer" and entry["made_from"] in made:
            check_tools(manifest, entry)
            installer = output_dir / entry["name"]
            windows_installer.build(manifest, made[entry["made_from"]], installer, epoch)
            made[entry["name"]] = installer
            print(f"{guard.PROGRAM}: Windows installer {installer}")
            signature = output_dir / next(other["name"] for other in manifest["files"]
                                          if other.get("describes") == entry["name"]
                                          and other["kind"] == "authenticode-signature")
            signature.unlink(missing_ok=True)
            if authenticode.wanted():
                authenticode.sign(installer, signature, authenticode.INSTALLER_SIGNATURE)

    # The program each described file ships, read from it once for its
    # SBOMs and its record.
    shipped = {}
    for entry in manifest["files"]:
        described = made.get(entry.get("describes", ""))
        if not described or entry["kind"] not in ("sbom-cyclonedx", "build-record"):
            continue
        check_tools(manifest, entry)
        described_entry = manifest_entry(manifest, described.name)
        if described.name not in shipped:
            shipped[described.name] = sbom.program_in(described, described_entry, manifest)
        path, data = shipped[described.name]
        if entry["kind"] == "sbom-cyclonedx":
            # Both SBOMs, the SPDX one too.
            sbom.write_sboms(manifest, described, output_dir, commit, (path, data))
            print(f"{guard.PROGRAM}: SBOMs of {described.name} in {output_dir}")
        else:
            record = output_dir / entry["name"]
            packages.build_record(manifest, commit, described_entry["kind"], described, (Path(path).name, data), record)
            print(f"{guard.PROGRAM}: build record {record}")

    # Every file the manifest lists, made: the archives here, which cpack
    # copies beside the rest. The exe's signature is made as the exe is
    # packed, and only where the pack has the code-signing settings.
    missing = [entry["name"] for entry in manifest["files"]
               if entry["kind"] != "authenticode-signature" and entry["name"] not in made
               and not (output_dir / entry["name"]).is_file()]
    if missing:
        fail(f"the build's manifest lists {', '.join(missing)}, which the pack did not make")


if __name__ == "__main__":
    guard.guarded(main)
