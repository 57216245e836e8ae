#!/usr/bin/env python3
"""Checks a release's winget and Scoop manifests, read with PyYAML and
json rather than by the code that wrote them:

- every field against the rules of winget's 1.10.0 manifest schemas
  (version, installer, defaultLocale) and of Scoop's app manifest schema:
  the required fields, the types, patterns, lengths and enumerations, and
  no field that the schema does not know;
- the winget manifests lie where the community repository puts them,
  manifests/<letter>/<Publisher>/<Package>/<version>/, and agree on the
  package and version, which is the release's;
- the installer's hash, and Scoop's, are the zip's; the exe that winget's
  nested path and Scoop's extract_dir and bin name is in the zip;
- every URL starts with the release URL, and the installer's names the
  zip in the release's folder;
- the release's model, release.json, lists each manifest as winget's or
  Scoop's; the zip and the version are the model's.

    windows_manifests.py RELEASE_DIR RELEASE_URL

It prints each fault and exits 1, or prints one line and exits 0.
"""
import hashlib
import json
import re
import sys
import zipfile
from pathlib import Path

import yaml

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "packaging"))
from release_kit import read_release, report  # noqa: E402

# The schemas' shared patterns.
IDENTIFIER = r'^[^\.\s\\/:\*\?"<>\|\x01-\x1f]{1,32}(\.[^\.\s\\/:\*\?"<>\|\x01-\x1f]{1,32}){1,7}$'
VERSION = r'^[^\\/:\*\?"<>\|\x01-\x1f]+$'
LOCALE = r"^([a-zA-Z]{2,3}|[iI]-[a-zA-Z]+|[xX]-[a-zA-Z]{1,8})(-[a-zA-Z]{1,8})*$"
MANIFEST_VERSION = (
    r"^(0|[1-9][0-9]{0,3}|[1-5][0-9]{4}|6[0-4][0-9]{3}|65[0-4][0-9]{2}|655[0-2][0-9]|6553[0-5])"
    r"(\.(0|[1-9][0-9]{0,3}|[1-5][0-9]{4}|6[0-4][0-9]{3}|65[0-4][0-9]{2}|655[0-2][0-9]|6553[0-5])){2}$"
)
URL = r"^([Hh][Tt][Tt][Pp][Ss]?)://.+$"
SHA256 = r"^[A-Fa-f0-9]{64}$"
DATE = r"^\d{4}-(0[1-9]|1[0-2])-(0[1-9]|[12]\d|3[01])$"


def rule(kind=str, pattern=None, min_length=None, max_length=None, enum=None, const=None, items=None):
    return {"kind": kind, "pattern": pattern, "min": min_length, "max": max_length, "enum": enum,
            "const": const, "items": items}


def common(manifest_type):
    return {
        "PackageIdentifier": rule(pattern=IDENTIFIER, max_length=128),
        "PackageVersion": rule(pattern=VERSION, max_length=128),
        "ManifestType": rule(const=manifest_type),
        "ManifestVersion": rule(pattern=MANIFEST_VERSION),
    }


NESTED_FILE = {
    "fields": {
        "RelativeFilePath": rule(min_length=1, max_length=512),
        "PortableCommandAlias": rule(min_length=1, max_length=40),
    },
    "required": ["RelativeFilePath"],
}
INSTALLER = {
    "fields": {
        "Architecture": rule(enum=["x86", "x64", "arm", "arm64", "neutral"]),
        "InstallerUrl": rule(pattern=URL, max_length=2048),
        "InstallerSha256": rule(pattern=SHA256),
    },
    "required": ["Architecture", "InstallerUrl", "InstallerSha256"],
}
WINGET = {
    "version": {
        "fields": {**common("version"), "DefaultLocale": rule(pattern=LOCALE, max_length=20)},
        "required": ["PackageIdentifier", "PackageVersion", "DefaultLocale", "ManifestType", "ManifestVersion"],
    },
    "installer": {
        "fields": {
            **common("installer"),
            "InstallerType": rule(enum=["msix", "msi", "appx", "exe", "zip", "inno", "nullsoft", "wix", "burn",
                                        "pwa", "portable", "advancedInstaller"]),
            "NestedInstallerType": rule(enum=["msix", "msi", "appx", "exe", "inno", "nullsoft", "wix", "burn",
                                              "portable", "advancedInstaller"]),
            "NestedInstallerFiles": rule(list, max_length=1024, items=NESTED_FILE),
            "ReleaseDate": rule(pattern=DATE),
            "Installers": rule(list, min_length=1, max_length=1024, items=INSTALLER),
        },
        "required": ["PackageIdentifier", "PackageVersion", "Installers", "ManifestType", "ManifestVersion"],
    },
    "defaultLocale": {
        "fields": {
            **common("defaultLocale"),
            "PackageLocale": rule(pattern=LOCALE, max_length=20),
            "Publisher": rule(min_length=2, max_length=256),
            "PackageName": rule(min_length=2, max_length=256),
            "PackageUrl": rule(pattern=URL, max_length=2048),
            "License": rule(min_length=3, max_length=512),
            "Copyright": rule(min_length=3, max_length=512),
            "ShortDescription": rule(min_length=3, max_length=256),
            "Moniker": rule(min_length=1, max_length=40),
            "ReleaseNotes": rule(min_length=1, max_length=10000),
        },
        "required": ["PackageIdentifier", "PackageVersion", "PackageLocale", "Publisher", "PackageName", "License",
                     "ShortDescription", "ManifestType", "ManifestVersion"],
    },
}
SCOOP_HASH = r"^([a-fA-F0-9]{64}|(sha1|sha256|sha512|md5):([a-fA-F0-9]{32}|[a-fA-F0-9]{40}|[a-fA-F0-9]{64}|[a-fA-F0-9]{128}))$"
SCOOP = {
    "fields": {
        "version": rule(pattern=r"^[\w\-.+_]+$"),
        "description": rule(),
        "homepage": rule(pattern=URL),
        "license": rule(),
        "url": rule(pattern=r"^https?://[^$]+$"),
        "hash": rule(pattern=SCOOP_HASH),
        "extract_dir": rule(),
        "bin": rule(),
        "checkver": rule(dict, items={"fields": {"url": rule(pattern=URL), "regex": rule()}, "required": []}),
        "autoupdate": rule(dict, items={
            "fields": {
                "url": rule(pattern=URL),
                "extract_dir": rule(),
                "hash": rule(dict, items={"fields": {"url": rule(pattern=r"^.*(\$url|\$baseurl).*$|" + URL[1:]),
                                                     "regex": rule()}, "required": []}),
            },
            "required": [],
        }),
    },
    "required": ["version"],
}

faults = []


def check(where, value, schema):
    """Checks a mapping against {"fields", "required"}, recursively."""
    if not isinstance(value, dict):
        faults.append(f"{where}: not a mapping")
        return
    for name in schema["required"]:
        if name not in value:
            faults.append(f"{where}: lacks {name}, which the schema requires")
    for name, item in value.items():
        if name not in schema["fields"]:
            faults.append(f"{where}: {name} is no field of the schema")
            continue
        check_value(f"{where}.{name}", item, schema["fields"][name])


def check_value(where, item, expected):
    if not isinstance(item, expected["kind"]):
        faults.append(f"{where}: {item!r} is not a {expected['kind'].__name__}")
        return
    if expected["kind"] is dict:
        check(where, item, expected["items"])
        return
    if expected["kind"] is list:
        for index, element in enumerate(item):
            check(f"{where}[{index}]", element, expected["items"])
    elif expected["pattern"] and not re.search(expected["pattern"], item):
        faults.append(f"{where}: {item!r} does not match {expected['pattern']}")
    if expected["min"] is not None and len(item) < expected["min"]:
        faults.append(f"{where}: shorter than {expected['min']}")
    if expected["max"] is not None and len(item) > expected["max"]:
        faults.append(f"{where}: longer than {expected['max']}")
    if expected["enum"] is not None and item not in expected["enum"]:
        faults.append(f"{where}: {item!r} is not one of {expected['enum']}")
    if expected["const"] is not None and item != expected["const"]:
        faults.append(f"{where}: {item!r} is not {expected['const']!r}")


def expect(condition, fault):
    if not condition:
        faults.append(fault)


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
        check(path.name, document, WINGET[manifest_type])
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
        expect(installer.get("InstallerType") == "zip" and installer.get("NestedInstallerType") == "portable",
               "the winget installer is not a zip of a portable exe")
        for nested in installer.get("NestedInstallerFiles", []):
            path = nested.get("RelativeFilePath", "").replace("\\", "/")
            expect(path in members and path.endswith(".exe"), f"the winget nested installer {path!r} is no exe of the zip")
            expect(nested.get("PortableCommandAlias") == "random-report", "the winget command is not random-report")
        for entry in installer.get("Installers", []):
            expect(entry.get("Architecture") == "x86", "the winget installer is not for x86")
            expect(str(entry.get("InstallerSha256", "")).lower() == zip_sha256,
                   f"the winget installer's SHA-256 {entry.get('InstallerSha256')} is not the zip's, {zip_sha256}")
            expect(entry.get("InstallerUrl") == folder_url + zip_path.name,
                   f"the winget installer's URL {entry.get('InstallerUrl')} is not {folder_url + zip_path.name}")
    if "defaultLocale" in by_type:
        locale = by_type["defaultLocale"][1]
        expect(str(locale.get("PackageUrl", "")).startswith(release_url), "the winget package URL is not the release URL")
        expect(locale.get("Moniker") == "random-report", "the winget moniker is not random-report")
        expect(locale.get("License") == "MIT", "the winget licence is not MIT")

    scoop_path = release / "random-report.json"
    scoop = json.loads(scoop_path.read_text(encoding="utf-8"))
    check(scoop_path.name, scoop, SCOOP)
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

    report(faults, f"manifests OK: winget's three and Scoop's follow their schemas, and name the zip {zip_path.name}")


if __name__ == "__main__":
    main(sys.argv[1:])
