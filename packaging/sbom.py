#!/usr/bin/env python3
"""Writes the SBOMs of a release file, FILE.cdx.json (CycloneDX 1.6) and
FILE.spdx.json (SPDX 2.3) in OUTPUT_DIR, from the build's facts and the
components file (components.py) of the program the file ships.

    SOURCE_DATE_EPOCH=SECONDS sbom.py FACTS RELEASE_FILE OUTPUT_DIR
    sbom.py corresponding-sources CYCLONEDX...

The second prints, a line each, the Debian source packages (NAME=VERSION)
that the CycloneDX SBOMs say must go with the release, for licences that
ask for the source.

Each names the release file and the program in it, each with its SHA-256;
this project at its version and commit, MIT; each library linked into the
program, as the Debian binary package it came from and the source packages
of its code; that the file contains the program and the program statically
links each library; and, where a Debian package's program is dynamic, that
the package depends on the C library as its Depends says. Both are the same
bytes for the same release file and SOURCE_DATE_EPOCH.
"""
import hashlib
import io
import json
import lzma
import os
import re
import subprocess
import sys
import tarfile
import time
import uuid
import zipfile
from pathlib import Path
from urllib.parse import quote

HERE = Path(__file__).resolve().parent
PROGRAM_NAMES = ("random-report", "random-report.exe")


def fail(message):
    sys.exit(f"sbom.py: {message}")


def read_facts(path):
    facts = {}
    for line in Path(path).read_text().splitlines():
        name, _, value = line.partition("=")
        facts.setdefault(name, value)
    return facts


def ar_members(data):
    """{name: bytes} of a Debian package's ar archive."""
    if not data.startswith(b"!<arch>\n"):
        fail("not an ar archive")
    members, offset = {}, 8
    while offset + 60 <= len(data):
        header = data[offset : offset + 60]
        name = header[:16].decode().strip().rstrip("/")
        size = int(header[48:58].decode().strip())
        members[name] = data[offset + 60 : offset + 60 + size]
        offset += 60 + size + size % 2
    return members


def program_in(release_file):
    """(path inside, bytes) of the program that a release file ships."""
    name = release_file.name
    if name.endswith(".zip"):
        with zipfile.ZipFile(release_file) as archive:
            for member in archive.namelist():
                if member.rsplit("/", 1)[-1] in PROGRAM_NAMES:
                    return member, archive.read(member)
    else:
        if name.endswith(".deb"):
            members = ar_members(release_file.read_bytes())
            data = next(value for key, value in members.items() if key.startswith("data.tar"))
            stream = io.BytesIO(lzma.decompress(data) if data[:6] == b"\xfd7zXZ\x00" else data)
            mode = "r:*"
        else:
            stream, mode = open(release_file, "rb"), "r:gz"
        with tarfile.open(fileobj=stream, mode=mode) as archive:
            for member in archive:
                if member.isfile() and re.search(r"(^|/)bin/random-report$", member.name):
                    return member.name.removeprefix("./"), archive.extractfile(member).read()
    fail(f"{release_file} holds no program")


def sha256(data):
    return hashlib.sha256(data).hexdigest()


def source_commit(facts):
    output = subprocess.run(
        [facts["cmake"], f"-DSOURCE_DIR={facts['source_dir']}", "-P", str(HERE / "source-commit.cmake")],
        capture_output=True,
        text=True,
        check=True,
    ).stdout.split()
    return output[0] if output else ""


def debian_release():
    """The Debian release of this machine, which the packages linked in
    come from, as the purl's distro qualifier names it: debian-12."""
    fields = {}
    for line in Path("/etc/os-release").read_text().splitlines():
        name, _, value = line.partition("=")
        fields[name] = value.strip('"')
    return f"{fields.get('ID', 'debian')}-{fields.get('VERSION_ID') or fields.get('VERSION_CODENAME', '')}"


DISTRO = debian_release()


def deb_purl(name, version, arch):
    # Qualifiers in the order of their keys, as package URLs have them.
    return f"pkg:deb/debian/{name}@{quote(version, safe='')}?arch={arch}&distro={DISTRO}"


def depends_of(facts, release_file):
    if not release_file.name.endswith(".deb"):
        return []
    value = subprocess.run(
        [facts["dpkg_deb"], "-f", str(release_file), "Depends"], capture_output=True, text=True, check=True
    ).stdout.strip()
    return [entry.strip() for entry in value.split(",") if entry.strip()]


def project_copyright(facts):
    licence = Path(facts["source_dir"], "LICENSE").read_text()
    return next((line.strip() for line in licence.splitlines() if line.startswith("Copyright")), "")


def cyclonedx(release, program, components, depends, serial, timestamp):
    libraries = []
    for component in components["components"]:
        ancestors = [
            {
                "type": "library",
                "bom-ref": deb_purl(s["name"], s["version"], "source"),
                "name": s["name"],
                "version": s["version"],
                "purl": deb_purl(s["name"], s["version"], "source"),
            }
            for s in component["sources"]
        ]
        libraries.append(
            {
                "type": "library",
                "bom-ref": deb_purl(component["package"], component["version"], component["architecture"]),
                "supplier": {"name": "Debian"},
                "name": component["package"],
                "version": component["version"],
                "description": component["summary"],
                "licenses": [{"expression": component["licence"]}],
                "copyright": "\n".join(component["copyright"]),
                "purl": deb_purl(component["package"], component["version"], component["architecture"]),
                "pedigree": {"ancestors": ancestors},
                "properties": [
                    {"name": "random-report:linked-files", "value": " ".join(component["files"])},
                    {"name": "random-report:code-source", "value": deb_purl(
                        component["code_source"]["name"], component["code_source"]["version"], "source")},
                    # Its licence asks for its source to go with it: the
                    # release carries that Debian source package.
                    *([{"name": "random-report:corresponding-source",
                        "value": f"{component['code_source']['name']}={component['code_source']['version']}"}]
                      if component["source_required"] else []),
                ],
            }
        )
    requirements = [
        {
            "type": "library",
            "bom-ref": f"debian-depends:{entry}",
            "name": entry.split()[0],
            "description": f"{entry}, as the package's Depends says",
            "scope": "required",
            "properties": [{"name": "random-report:debian-depends", "value": entry}],
        }
        for entry in depends
    ]
    return {
        "$schema": "http://cyclonedx.org/schema/bom-1.6.schema.json",
        "bomFormat": "CycloneDX",
        "specVersion": "1.6",
        "serialNumber": f"urn:uuid:{serial}",
        "version": 1,
        "metadata": {
            "timestamp": timestamp,
            "lifecycles": [{"phase": "build"}],
            "tools": {"components": [{"type": "application", "name": "random-report packaging/sbom.py",
                                      "version": program["version"]}]},
            "component": {
                "type": "file",
                "bom-ref": "release-file",
                "name": release["name"],
                "version": program["version"],
                "hashes": [{"alg": "SHA-256", "content": release["sha256"]}],
            },
        },
        "components": [
            {
                "type": "application",
                "bom-ref": "program",
                "name": "random-report",
                "version": program["version"],
                "description": f"the program, {program['path']} in {release['name']}",
                "hashes": [{"alg": "SHA-256", "content": program["sha256"]}],
                "licenses": [{"license": {"id": "MIT"}}],
                "copyright": program["copyright"],
                "purl": f"pkg:generic/random-report@{program['version']}",
                "pedigree": {"commits": [{"uid": program["commit"]}]} if program["commit"] else {},
            },
            *libraries,
            *requirements,
        ],
        "dependencies": [
            {"ref": "release-file", "dependsOn": ["program", *(r["bom-ref"] for r in requirements)]},
            {"ref": "program", "dependsOn": [library["bom-ref"] for library in libraries]},
            *({"ref": library["bom-ref"], "dependsOn": []} for library in libraries),
            *({"ref": r["bom-ref"], "dependsOn": []} for r in requirements),
        ],
    }


def spdx_id(*parts):
    return "SPDXRef-" + re.sub(r"[^A-Za-z0-9.-]", "-", "-".join(parts))


def spdx(release, program, components, depends, serial, timestamp):
    release_id, program_id = spdx_id("ReleaseFile"), spdx_id("Program")
    packages = [
        {
            "SPDXID": release_id,
            "name": release["name"],
            "packageFileName": release["name"],
            "versionInfo": program["version"],
            "primaryPackagePurpose": "INSTALL" if release["name"].endswith(".deb") else "ARCHIVE",
            "downloadLocation": "NOASSERTION",
            "filesAnalyzed": False,
            "checksums": [{"algorithm": "SHA256", "checksumValue": release["sha256"]}],
            "licenseConcluded": "NOASSERTION",
            "licenseDeclared": "NOASSERTION",
            "copyrightText": "NOASSERTION",
        },
        {
            "SPDXID": program_id,
            "name": "random-report",
            "packageFileName": program["path"],
            "versionInfo": program["version"],
            "primaryPackagePurpose": "APPLICATION",
            "downloadLocation": "NOASSERTION",
            "filesAnalyzed": False,
            "checksums": [{"algorithm": "SHA256", "checksumValue": program["sha256"]}],
            "sourceInfo": f"built from commit {program['commit']}" if program["commit"] else "built from a tree outside git",
            "licenseConcluded": "NOASSERTION",
            "licenseDeclared": "MIT",
            "copyrightText": program["copyright"] or "NOASSERTION",
            "externalRefs": [{"referenceCategory": "PACKAGE-MANAGER", "referenceType": "purl",
                              "referenceLocator": f"pkg:generic/random-report@{program['version']}"}],
        },
    ]
    relationships = [
        {"spdxElementId": "SPDXRef-DOCUMENT", "relationshipType": "DESCRIBES", "relatedSpdxElement": release_id},
        {"spdxElementId": release_id, "relationshipType": "CONTAINS", "relatedSpdxElement": program_id},
    ]
    sources_seen = set()
    for component in components["components"]:
        package_id = spdx_id("deb", component["package"], component["version"])
        packages.append(
            {
                "SPDXID": package_id,
                "name": component["package"],
                "versionInfo": component["version"],
                "supplier": "Organization: Debian",
                "summary": f"{component['name']}: {component['summary']}",
                "homepage": component["homepage"],
                "downloadLocation": "NOASSERTION",
                "filesAnalyzed": False,
                "primaryPackagePurpose": "LIBRARY",
                "licenseConcluded": "NOASSERTION",
                "licenseDeclared": component["licence"],
                "copyrightText": "\n".join(component["copyright"]) or "NOASSERTION",
                "comment": f"Files linked in: {' '.join(component['files'])}",
                "externalRefs": [{"referenceCategory": "PACKAGE-MANAGER", "referenceType": "purl",
                                  "referenceLocator": deb_purl(component["package"], component["version"],
                                                               component["architecture"])}],
            }
        )
        relationships.append({"spdxElementId": program_id, "relationshipType": "STATIC_LINK",
                              "relatedSpdxElement": package_id})
        for source in component["sources"]:
            source_id = spdx_id("debsrc", source["name"], source["version"])
            if source_id not in sources_seen:
                sources_seen.add(source_id)
                packages.append(
                    {
                        "SPDXID": source_id,
                        "name": source["name"],
                        "versionInfo": source["version"],
                        "supplier": "Organization: Debian",
                        "downloadLocation": "NOASSERTION",
                        "filesAnalyzed": False,
                        "primaryPackagePurpose": "SOURCE",
                        "licenseConcluded": "NOASSERTION",
                        "licenseDeclared": "NOASSERTION",
                        "copyrightText": "NOASSERTION",
                        "externalRefs": [{"referenceCategory": "PACKAGE-MANAGER", "referenceType": "purl",
                                          "referenceLocator": deb_purl(source["name"], source["version"], "source")}],
                    }
                )
            relationships.append({"spdxElementId": package_id, "relationshipType": "GENERATED_FROM",
                                  "relatedSpdxElement": source_id})
    for entry in depends:
        depends_id = spdx_id("DebianDepends", entry.split()[0])
        packages.append(
            {
                "SPDXID": depends_id,
                "name": entry.split()[0],
                "supplier": "Organization: Debian",
                "downloadLocation": "NOASSERTION",
                "filesAnalyzed": False,
                "licenseConcluded": "NOASSERTION",
                "licenseDeclared": "NOASSERTION",
                "copyrightText": "NOASSERTION",
                "comment": f"{entry}, as the package's Depends says",
            }
        )
        relationships.append({"spdxElementId": release_id, "relationshipType": "DEPENDS_ON",
                              "relatedSpdxElement": depends_id})
    document = {
        "spdxVersion": "SPDX-2.3",
        "dataLicense": "CC0-1.0",
        "SPDXID": "SPDXRef-DOCUMENT",
        "name": release["name"],
        "documentNamespace": f"https://spdx.org/spdxdocs/{release['name']}-{serial}",
        "creationInfo": {"created": timestamp, "creators": [f"Tool: random-report-sbom.py-{program['version']}"]},
        "documentDescribes": [release_id],
        "packages": packages,
        "relationships": relationships,
    }
    extracted = [licence for licence in components["licences"] if licence["id"].startswith("LicenseRef-")]
    if extracted:
        document["hasExtractedLicensingInfos"] = [
            {"licenseId": licence["id"], "name": licence["name"], "extractedText": licence["text"]}
            for licence in extracted
        ]
    return document


def write(path, document):
    temporary = Path(f"{path}.new")
    temporary.write_text(json.dumps(document, indent=2, ensure_ascii=False) + "\n", encoding="utf-8")
    os.replace(temporary, path)


def corresponding_sources(paths):
    sources = set()
    for path in paths:
        for component in json.loads(Path(path).read_text())["components"]:
            for item in component.get("properties", []):
                if item["name"] == "random-report:corresponding-source":
                    sources.add(item["value"])
    for source in sorted(sources):
        print(source)


def main(argv):
    if argv[:1] == ["corresponding-sources"]:
        corresponding_sources(argv[1:])
        return
    if len(argv) != 3 or "SOURCE_DATE_EPOCH" not in os.environ:
        sys.exit("usage: SOURCE_DATE_EPOCH=SECONDS sbom.py FACTS RELEASE_FILE OUTPUT_DIR")
    facts, release_file = read_facts(argv[0]), Path(argv[1])
    components_file = facts["debian_components" if release_file.name.endswith(".deb") else "components"]
    components = json.loads(Path(components_file).read_text())
    data = release_file.read_bytes()
    path, program_bytes = program_in(release_file)
    release = {"name": release_file.name, "sha256": sha256(data)}
    program = {
        "path": path,
        "sha256": sha256(program_bytes),
        "version": facts["version"],
        "commit": source_commit(facts),
        "copyright": project_copyright(facts),
    }
    serial = uuid.uuid5(uuid.NAMESPACE_URL, f"random-report:{release['name']}:{release['sha256']}")
    timestamp = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(int(os.environ["SOURCE_DATE_EPOCH"])))
    depends = depends_of(facts, release_file)
    output = Path(argv[2], release_file.name)
    write(f"{output}.cdx.json", cyclonedx(release, program, components, depends, serial, timestamp))
    write(f"{output}.spdx.json", spdx(release, program, components, depends, serial, timestamp))


if __name__ == "__main__":
    main(sys.argv[1:])
