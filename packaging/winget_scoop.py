#!/usr/bin/env python3
"""Writes the manifests that winget and Scoop install the Windows release
from, in the release's folder, from its model (release.json):

- winget/manifests/r/RandomReport/RandomReport/VERSION/, the multi-file
  manifest (version, installer and en-US default locale, ManifestVersion
  1.10.0) laid out as the community repository lays it out: the zip, a
  portable exe inside it, run as random-report, and the Windows installer
  beside it, for all users, by its ProductCode and UpgradeCode;
- random-report.json, Scoop's manifest, with checkver and an autoupdate
  that reads the next version's hash from its SHA256SUMS.

    winget_scoop.py RELEASE_DIR SOURCE_DIR OUTPUT_DIR

scripts/release.py calls write() as it makes the release; the program
writes them again in OUTPUT_DIR from a release folder's model and the
sources it is of (LICENSE and CHANGELOG.md), for the checks. The zip is
the model's archive for Windows (signed, where the release is). Each
release is published in RELEASE_URL/random-report-VERSION/, the folder
that scripts/release.py makes; RELEASE_URL, the model's release_url, is
the project's home page.
"""
import json
import sys
import time
import zipfile
from pathlib import Path

import yaml

# The shared readers, imported without leaving compiled files in the tree.
sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parent))
import windows_installer  # noqa: E402
from release_kit import PROJECT_LICENCE, PUBLISHER, changelog_blocks, fail, project_copyright, release_and_notes  # noqa: E402

MANIFEST_VERSION = "1.10.0"
PUBLISHER_ID = "RandomReport"
PACKAGE = "RandomReport"
IDENTIFIER = f"{PUBLISHER_ID}.{PACKAGE}"
LOCALE = "en-US"
COMMAND = "random-report"


class ManifestDumper(yaml.SafeDumper):
    """PyYAML's, with a text of several lines, the notes, written as a
    literal block, as it reads."""


ManifestDumper.add_representer(
    str, lambda dumper, text: dumper.represent_scalar("tag:yaml.org,2002:str", text, style="|" if "\n" in text else None))


def winget_yaml(manifest_type, fields):
    """A manifest as YAML, written by PyYAML, its fields in the schema's
    order, under the line that names its schema."""
    fields = {**fields, "ManifestType": manifest_type, "ManifestVersion": MANIFEST_VERSION}
    return (f"# yaml-language-server: $schema=https://aka.ms/winget-manifest.{manifest_type}.{MANIFEST_VERSION}.schema.json\n\n"
            + yaml.dump(fields, Dumper=ManifestDumper, sort_keys=False, allow_unicode=True, width=1000))


def write(release, release_dir, source_dir, notes, output):
    """Writes the manifests of the release in RELEASE_DIR, whose model is
    RELEASE, in OUTPUT, that folder or another, and returns each one's path
    in it and kind. NOTES is this version's section of the changelog."""
    zips = [entry for entry in release["files"] if entry["kind"] == "archive" and entry.get("format") == "ZIP"]
    if len(zips) != 1:
        fail(f"the release has {len(zips)} zips for Windows, and not one")
    zip_entry, output = zips[0], Path(output)
    release_url = release["release_url"].rstrip("/")
    # The changelog's items, each on one line: winget shows the notes as
    # they are.
    notes = "\n".join(f"### {value}" if kind == "heading" else f"- {' '.join(value)}" if kind == "item" else value
                      for kind, value in changelog_blocks(notes.splitlines())).strip()
    version, description = release["version"], release["description"]
    zip_name = zip_entry["path"]
    with zipfile.ZipFile(Path(release_dir, zip_name)) as archive:
        exes = [name for name in archive.namelist() if name.endswith("/random-report.exe")]
    if len(exes) != 1:
        fail(f"{zip_name} does not hold one random-report.exe")
    exe = exes[0]
    top, exe_name = exe.split("/", 1)
    zip_sha256 = zip_entry["sha256"]
    release_date = time.strftime("%Y-%m-%d", time.gmtime(release["source_date_epoch"]))
    folder_url = f"{release_url}/random-report-{version}"
    common = {"PackageIdentifier": IDENTIFIER, "PackageVersion": version}

    winget = Path("winget", "manifests", PUBLISHER_ID[0].lower(), PUBLISHER_ID, PACKAGE, version)
    (output / winget).mkdir(parents=True, exist_ok=True)
    written = {}
    written[winget / f"{IDENTIFIER}.yaml"] = winget_yaml("version", {**common, "DefaultLocale": LOCALE})
    installers = [{
        "Architecture": "x86",
        "InstallerType": "zip",
        "NestedInstallerType": "portable",
        "NestedInstallerFiles": [{"RelativeFilePath": exe.replace("/", "\\"), "PortableCommandAlias": COMMAND}],
        "InstallerUrl": f"{folder_url}/{zip_name}",
        "InstallerSha256": zip_sha256.upper(),
    }]
    # The Windows installer, for all users, by the codes it holds: winget
    # tells it installed, and upgrades it, by them.
    for msi in (entry for entry in release["files"] if entry["kind"] == "windows-installer"):
        product_code = windows_installer.product_code(version)
        installers.append({
            "Architecture": "x86",
            "InstallerType": "wix",
            "Scope": "machine",
            "InstallerUrl": f"{folder_url}/{msi['path']}",
            "InstallerSha256": msi["sha256"].upper(),
            "ProductCode": product_code,
            "AppsAndFeaturesEntries": [{"DisplayName": "random-report", "Publisher": PUBLISHER,
                                        "DisplayVersion": version, "ProductCode": product_code,
                                        "UpgradeCode": windows_installer.UPGRADE_CODE}],
        })
    installer = {**common, "ReleaseDate": release_date, "Installers": installers}
    written[winget / f"{IDENTIFIER}.installer.yaml"] = winget_yaml("installer", installer)
    locale = {
        **common,
        "PackageLocale": LOCALE,
        "Publisher": PUBLISHER,
        "PackageName": "random-report",
        "PackageUrl": release_url,
        "License": PROJECT_LICENCE,
        "Copyright": project_copyright(source_dir),
        "ShortDescription": description,
        "Moniker": COMMAND,
        "ReleaseNotes": notes,
    }
    written[winget / f"{IDENTIFIER}.locale.{LOCALE}.yaml"] = winget_yaml("defaultLocale", locale)

    # The next release's names, with Scoop's $version in place of this one.
    def next_release(text):
        return text.replace(version, "$version")

    scoop = {
        "version": version,
        "description": description,
        "homepage": release_url,
        "license": PROJECT_LICENCE,
        "url": f"{folder_url}/{zip_name}",
        "hash": zip_sha256,
        "extract_dir": top,
        "bin": exe_name,
        "checkver": {"url": f"{release_url}/", "regex": r"random-report-([\d.]+)/"},
        "autoupdate": {
            "url": next_release(f"{folder_url}/{zip_name}"),
            "extract_dir": next_release(top),
            "hash": {"url": "$baseurl/SHA256SUMS", "regex": "$sha256\\s+$basename"},
        },
    }
    for path, text in written.items():
        (output / path).write_text(text)
    (output / "random-report.json").write_text(json.dumps(scoop, indent=4) + "\n")
    return [(path.as_posix(), "winget-manifest") for path in written] + [("random-report.json", "scoop-manifest")]


def main(argv):
    if len(argv) != 3:
        sys.exit("usage: winget_scoop.py RELEASE_DIR SOURCE_DIR OUTPUT_DIR")
    release, notes = release_and_notes(argv[0], argv[1])
    write(release, argv[0], argv[1], notes, argv[2])


if __name__ == "__main__":
    main(sys.argv[1:])
