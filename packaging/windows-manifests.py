#!/usr/bin/env python3
"""Writes the manifests that winget and Scoop install the Windows release
from, in OUTPUT_DIR:

- winget/manifests/r/RandomReport/RandomReport/VERSION/, the multi-file
  manifest (version, installer and en-US default locale, ManifestVersion
  1.10.0) laid out as the community repository lays it out: the zip, a
  portable exe inside it, run as random-report;
- random-report.json, Scoop's manifest, with checkver and an autoupdate
  that reads the next version's hash from its SHA256SUMS.

    SOURCE_DATE_EPOCH=SECONDS windows-manifests.py FACTS ZIP RELEASE_URL NOTES OUTPUT_DIR

FACTS are the Windows build's, ZIP the release's zip (signed, where the
release is), NOTES this version's section of the changelog. Each release
is published in RELEASE_URL/random-report-VERSION/, the folder that
scripts/release.sh makes; RELEASE_URL is the project's home page.
"""
import json
import os
import re
import sys
import time
import zipfile
from pathlib import Path

# The shared readers, imported without leaving compiled files in the tree.
sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parent))
from debian import fail, project_copyright, read_facts, sha256  # noqa: E402

MANIFEST_VERSION = "1.10.0"
PUBLISHER = "RandomReport"
PACKAGE = "RandomReport"
IDENTIFIER = f"{PUBLISHER}.{PACKAGE}"
LOCALE = "en-US"
COMMAND = "random-report"


def yaml(manifest_type, fields):
    """A manifest as YAML: every value a JSON string or list of mappings,
    which YAML reads as it is, so that nothing needs YAML's own quoting."""
    lines = [f"# yaml-language-server: $schema=https://aka.ms/winget-manifest.{manifest_type}.{MANIFEST_VERSION}.schema.json", ""]

    def emit(value, indent, prefix):
        if isinstance(value, list):
            lines.append(prefix)
            for item in value:
                first = True
                for key, inner in item.items():
                    lead = " " * indent + ("- " if first else "  ")
                    emit(inner, indent + 4, f"{lead}{key}:")
                    first = False
        else:
            lines.append(f"{prefix} {json.dumps(value, ensure_ascii=False)}")

    for key, value in {**fields, "ManifestType": manifest_type, "ManifestVersion": MANIFEST_VERSION}.items():
        emit(value, 2, f"{key}:")
    return "\n".join(lines) + "\n"


def main(argv):
    if len(argv) != 5 or "SOURCE_DATE_EPOCH" not in os.environ:
        sys.exit("usage: SOURCE_DATE_EPOCH=SECONDS windows-manifests.py FACTS ZIP RELEASE_URL NOTES OUTPUT_DIR")
    facts, zip_path, release_url = read_facts(argv[0]), Path(argv[1]), argv[2].rstrip("/")
    # The changelog's items, each on one line: winget shows the notes as
    # they are.
    notes = re.sub(r"\n  +", " ", Path(argv[3]).read_text().strip())
    output = Path(argv[4])
    version, description = facts["version"], facts["description"]
    with zipfile.ZipFile(zip_path) as archive:
        exes = [name for name in archive.namelist() if name.endswith("/random-report.exe")]
    if len(exes) != 1:
        fail(f"{zip_path} does not hold one random-report.exe")
    exe = exes[0]
    top, exe_name = exe.split("/", 1)
    zip_sha256 = sha256(zip_path.read_bytes())
    release_date = time.strftime("%Y-%m-%d", time.gmtime(int(os.environ["SOURCE_DATE_EPOCH"])))
    folder_url = f"{release_url}/random-report-{version}"
    common = {"PackageIdentifier": IDENTIFIER, "PackageVersion": version}

    winget = output / "winget" / "manifests" / PUBLISHER[0].lower() / PUBLISHER / PACKAGE / version
    winget.mkdir(parents=True, exist_ok=True)
    (winget / f"{IDENTIFIER}.yaml").write_text(yaml("version", {**common, "DefaultLocale": LOCALE}))
    installer = {
        **common,
        "InstallerType": "zip",
        "NestedInstallerType": "portable",
        "NestedInstallerFiles": [{"RelativeFilePath": exe.replace("/", "\\"), "PortableCommandAlias": COMMAND}],
        "ReleaseDate": release_date,
        "Installers": [
            {"Architecture": "x86", "InstallerUrl": f"{folder_url}/{zip_path.name}", "InstallerSha256": zip_sha256.upper()}
        ],
    }
    (winget / f"{IDENTIFIER}.installer.yaml").write_text(yaml("installer", installer))
    locale = {
        **common,
        "PackageLocale": LOCALE,
        "Publisher": "The random-report developers",
        "PackageName": "random-report",
        "PackageUrl": release_url,
        "License": "MIT",
        "Copyright": project_copyright(facts["source_dir"]),
        "ShortDescription": description,
        "Moniker": COMMAND,
        "ReleaseNotes": notes,
    }
    (winget / f"{IDENTIFIER}.locale.{LOCALE}.yaml").write_text(yaml("defaultLocale", locale))

    # The next release's names, with Scoop's $version in place of this one.
    def next_release(text):
        return text.replace(version, "$version")

    scoop = {
        "version": version,
        "description": description,
        "homepage": release_url,
        "license": "MIT",
        "url": f"{folder_url}/{zip_path.name}",
        "hash": zip_sha256,
        "extract_dir": top,
        "bin": exe_name,
        "checkver": {"url": f"{release_url}/", "regex": r"random-report-([\d.]+)/"},
        "autoupdate": {
            "url": next_release(f"{folder_url}/{zip_path.name}"),
            "extract_dir": next_release(top),
            "hash": {"url": "$baseurl/SHA256SUMS", "regex": "$sha256\\s+$basename"},
        },
    }
    (output / "random-report.json").write_text(json.dumps(scoop, indent=4) + "\n")


if __name__ == "__main__":
    main(sys.argv[1:])
