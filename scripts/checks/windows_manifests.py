#!/usr/bin/env python3
"""Checks a release's winget and Scoop manifests, read with PyYAML and
json rather than by the code that wrote them:

- each manifest against its official schema, kept in schemas/ (its
  README names their sources), with python3-jsonschema: winget's 1.10.0
  version, installer and defaultLocale schemas, with no field that the
  schema does not name, and Scoop's app manifest schema;
- the winget manifests lie where the community repository puts them,
  manifests/<letter>/<Publisher>/<Package>/<version>/, and agree on the
  package and version, which is the release's;
- the zip installer's hash, and Scoop's, are the zip's; the exe that
  winget's nested path and Scoop's extract_dir and bin name is in the zip;
- where the release has a Windows installer, winget's second installer is
  it (wix, for the machine): its hash, and the ProductCode, UpgradeCode
  and version that msiinfo reads from its Property table;
- every URL starts with the release URL, and the installer's names the
  zip in the release's folder;
- the release's model, release.json, lists each manifest as winget's or
  Scoop's; the zip and the version are the model's.

    windows_manifests.py RELEASE_DIR RELEASE_URL

It prints each fault and exits 1, or prints one line and exits 0.
"""
import hashlib
import json
import subprocess
import sys
import zipfile
from pathlib import Path

import jsonschema
import yaml

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "packaging"))
from release_kit import read_release, report  # noqa: E402

SCHEMAS = Path(__file__).resolve().parent / "schemas"
# Each winget manifest's type, and the official schema of its syntax.
WINGET = {kind: f"manifest.{kind}.1.10.0.json" for kind in ("version", "installer", "defaultLocale")}

faults = []


def closed(schema):
    """The schema with each object that names its members closed to any
    other. winget's schemas leave them open, where a field they do not
    name is one that no winget reads: a misspelt field would be lost."""
    if isinstance(schema, dict):
        schema = {key: closed(value) for key, value in schema.items()}
        if "properties" in schema and "additionalProperties" not in schema and "patternProperties" not in schema:
            schema["additionalProperties"] = False
    elif isinstance(schema, list):
        schema = [closed(item) for item in schema]
    return schema


def check(name, document, schema_path, close=False):
    """Every fault of DOCUMENT against the official schema at SCHEMA_PATH."""
    schema = json.loads(schema_path.read_text(encoding="utf-8"))
    validator = jsonschema.Draft7Validator(closed(schema) if close else schema, format_checker=jsonschema.FormatChecker())
    for error in sorted(validator.iter_errors(document), key=lambda error: list(map(str, error.absolute_path))):
        where = ".".join(map(str, error.absolute_path))
        faults.append(f"{name}{': ' + where if where else ''}: {error.message}")


def expect(condition, fault):
    if not condition:
        faults.append(fault)


def msi_properties(msi):
    """The Property table of the Windows installer MSI, as msiinfo
    exports it: a name and a value a line, after three lines of heading."""
    table = subprocess.run(["msiinfo", "export", str(msi), "Property"], capture_output=True, text=True, check=True).stdout
    return dict(line.split("\t", 1) for line in table.replace("\r", "").splitlines()[3:] if "\t" in line)


def main(argv):
    if len(argv) != 2:
        sys.exit("usage: windows_manifests.py RELEASE_DIR RELEASE_URL")
    release, release_url = Path(argv[0]), argv[1].rstrip("/")
    model = read_release(release)
    version = model["version"]
    zips = [entry["path"] for entry in model["files"] if entry["kind"] == "archive" and entry.get("format") == "ZIP"]
    if len(zips) != 1:
        sys.exit(f"FAIL: the model of {release} lists {len(zips)} zips, not one")
    zip_path = release / zips[0]
    msis = [entry["path"] for entry in model["files"] if entry["kind"] == "windows-installer"]
    kinds = {entry["path"]: entry["kind"] for entry in model["files"]}
    zip_sha256 = hashlib.sha256(zip_path.read_bytes()).hexdigest()
    with zipfile.ZipFile(zip_path) as archive:
        members = set(archive.namelist())
    folder_url = f"{release_url}/random-report-{version}/"

    manifests = sorted(release.glob("winget/manifests/*/*/*/*/*.yaml"))
    expect(len(manifests) == 3, f"winget/ holds {len(manifests)} manifests, not the version, installer and locale")
    for path in manifests:
        listed = kinds.get(path.relative_to(release).as_posix())
        expect(listed == "winget-manifest", f"release.json lists {path.name} as {listed!r}, not a winget manifest")
    expect(kinds.get("random-report.json") == "scoop-manifest", "release.json does not list random-report.json as Scoop's")
    by_type = {}
    for path in manifests:
        document = yaml.safe_load(path.read_text(encoding="utf-8"))
        manifest_type = document.get("ManifestType") if isinstance(document, dict) else None
        if manifest_type not in WINGET:
            faults.append(f"{path.name}: ManifestType {manifest_type!r} is none of {list(WINGET)}")
            continue
        check(path.name, document, SCHEMAS / "winget" / WINGET[manifest_type], close=True)
        by_type[manifest_type] = (path, document)
        letter, publisher, package, folder_version = path.parts[-5:-1]
        identifier = document.get("PackageIdentifier", "")
        expect(identifier == f"{publisher}.{package}" and letter == publisher[:1].lower(),
               f"{path}: not in manifests/<letter>/<Publisher>/<Package>/ of {identifier}")
        expect(document.get("PackageVersion") == version == folder_version,
               f"{path.name}: version {document.get('PackageVersion')!r}, in {folder_version}, not the release's {version}")
        suffix = {"version": "", "installer": ".installer", "defaultLocale": f".locale.{document.get('PackageLocale')}"}
        expect(path.name == f"{identifier}{suffix[manifest_type]}.yaml", f"{path.name}: not named for its type")
    if "installer" in by_type:
        installer = by_type["installer"][1]
        entries = installer.get("Installers", [])
        by_kind = {entry.get("InstallerType"): entry for entry in entries}
        wanted = ["zip"] + (["wix"] if msis else [])
        expect(sorted(by_kind) == sorted(wanted) and len(entries) == len(wanted),
               f"the winget installers are of the types {[entry.get('InstallerType') for entry in entries]}, not {wanted}")
        for entry in entries:
            expect(entry.get("Architecture") == "x86", "a winget installer is not for x86")
        if "zip" in by_kind:
            entry = by_kind["zip"]
            expect(entry.get("NestedInstallerType") == "portable", "the winget zip installer is not of a portable exe")
            for nested in entry.get("NestedInstallerFiles", []):
                path = nested.get("RelativeFilePath", "").replace("\\", "/")
                expect(path in members and path.endswith(".exe"), f"the winget nested installer {path!r} is no exe of the zip")
                expect(nested.get("PortableCommandAlias") == "random-report", "the winget command is not random-report")
            expect(str(entry.get("InstallerSha256", "")).lower() == zip_sha256,
                   f"the winget zip installer's SHA-256 {entry.get('InstallerSha256')} is not the zip's, {zip_sha256}")
            expect(entry.get("InstallerUrl") == folder_url + zip_path.name,
                   f"the winget zip installer's URL {entry.get('InstallerUrl')} is not {folder_url + zip_path.name}")
        if "wix" in by_kind and msis:
            entry, msi = by_kind["wix"], release / msis[0]
            held = msi_properties(msi)
            msi_sha256 = hashlib.sha256(msi.read_bytes()).hexdigest()
            expect(str(entry.get("InstallerSha256", "")).lower() == msi_sha256,
                   f"the winget wix installer's SHA-256 {entry.get('InstallerSha256')} is not {msi.name}'s, {msi_sha256}")
            expect(entry.get("InstallerUrl") == folder_url + msi.name,
                   f"the winget wix installer's URL {entry.get('InstallerUrl')} is not {folder_url + msi.name}")
            expect(entry.get("Scope") == "machine", "the winget wix installer is not for the whole machine")
            expect(entry.get("ProductCode") == held.get("ProductCode"),
                   f"the winget wix installer's ProductCode {entry.get('ProductCode')} is not {msi.name}'s, "
                   f"{held.get('ProductCode')}")
            apps = entry.get("AppsAndFeaturesEntries", [])
            expect(len(apps) == 1 and apps[0].get("UpgradeCode") == held.get("UpgradeCode")
                   and apps[0].get("ProductCode") == held.get("ProductCode")
                   and apps[0].get("DisplayVersion") == held.get("ProductVersion") == version
                   and apps[0].get("Publisher") == held.get("Manufacturer"),
                   f"the winget wix installer's AppsAndFeaturesEntries {apps} do not give {msi.name}'s UpgradeCode "
                   f"{held.get('UpgradeCode')}, ProductCode, version and publisher")
    if "defaultLocale" in by_type:
        locale = by_type["defaultLocale"][1]
        expect(str(locale.get("PackageUrl", "")).startswith(release_url), "the winget package URL is not the release URL")
        expect(locale.get("Moniker") == "random-report", "the winget moniker is not random-report")
        expect(locale.get("License") == "MIT", "the winget licence is not MIT")

    scoop_path = release / "random-report.json"
    scoop = json.loads(scoop_path.read_text(encoding="utf-8"))
    check(scoop_path.name, scoop, SCHEMAS / "scoop" / "schema.json")
    expect(scoop.get("version") == version, f"Scoop's version {scoop.get('version')!r} is not the release's")
    expect(scoop.get("hash", "").lower() == zip_sha256, f"Scoop's hash {scoop.get('hash')} is not the zip's, {zip_sha256}")
    expect(scoop.get("url") == folder_url + zip_path.name, f"Scoop's url {scoop.get('url')} is not {folder_url + zip_path.name}")
    exe = f"{scoop.get('extract_dir')}/{scoop.get('bin')}"
    expect(exe in members and exe.endswith(".exe"), f"Scoop's extract_dir and bin, {exe!r}, are no exe of the zip")
    autoupdate = scoop.get("autoupdate", {})
    for name, value in [("homepage", scoop.get("homepage")), ("checkver.url", scoop.get("checkver", {}).get("url")),
                        ("autoupdate.url", autoupdate.get("url"))]:
        expect(str(value).startswith(release_url), f"Scoop's {name} {value!r} does not start with {release_url}")
    expect(autoupdate.get("url", "").replace("$version", version) == scoop.get("url"),
           "Scoop's autoupdate url, given this version, is not its url")
    expect(autoupdate.get("extract_dir", "").replace("$version", version) == scoop.get("extract_dir"),
           "Scoop's autoupdate extract_dir, given this version, is not its extract_dir")
    expect(autoupdate.get("hash", {}).get("url") == "$baseurl/SHA256SUMS",
           "Scoop's autoupdate does not read the hash from the release's SHA256SUMS")

    report(faults, f"manifests OK: winget's three and Scoop's follow their schemas, and name the zip {zip_path.name}"
           + (f" and the installer {msis[0]}" if msis else ""))


if __name__ == "__main__":
    main(sys.argv[1:])
