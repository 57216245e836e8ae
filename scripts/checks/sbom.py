#!/usr/bin/env python3
"""Checks the two SBOMs of a release file against the file itself and the
linker's map of the program in it, read anew here, and checks the SPDX one
against SPDX 2.3's official schema (schemas/spdx/, with python3-jsonschema)
and the rules of SPDX 2.3 that the schema leaves out:

- each SBOM names the release file with its SHA-256;
- its libraries are exactly the Debian packages, at their installed
  versions, that own what the map shows linked in; each names the source
  of its code (for a library of a cross toolchain, the source that its
  Built-Using names) at that version; the program links each;
- every Debian package URL in either names the distribution it came from,
  this machine's Debian release, in the qualifier distro=debian-N;
- the SPDX document has the fields SPDX 2.3 requires, of their types and
  no other, its values where they are fixed, unique and well-formed SPDX
  identifiers, relationships between elements it holds, and every
  LicenseRef it uses declared.

Its expectations are derived from the map, dpkg and the file (linked_in.py),
not from the build's manifest or the code that wrote the SBOMs: a fault in
those would otherwise be repeated in the check.

usage: sbom.py MAP RELEASE_FILE CYCLONEDX SPDX
"""
import hashlib
import json
import re
import sys
from pathlib import Path

import jsonschema

from linked_in import linked_in

problems = []


def problem(message):
    problems.append(message)


def expected_from_map(map_path):
    """{(package, version): set of code sources "name (= version)"}."""
    packages, unowned = linked_in(map_path)
    for path in unowned:
        problem(f"no package owns {path}, linked in")
    return {key: entry["sources"] for key, entry in packages.items()}


def check_cyclonedx(bom, sha256, expected):
    component = bom.get("metadata", {}).get("component", {})
    if {"alg": "SHA-256", "content": sha256} not in component.get("hashes", []):
        problem(f"CycloneDX: metadata.component does not give the release file's SHA-256 {sha256}")
    libraries = {(c["name"], c.get("version")): c for c in bom.get("components", []) if "purl" in c
                 and c["purl"].startswith("pkg:deb/") and "?arch=source" not in c["purl"]}
    if set(libraries) != set(expected):
        problem(f"CycloneDX: the libraries are {sorted(libraries)}, the map shows {sorted(expected)}")
    program_links = next((d.get("dependsOn", []) for d in bom.get("dependencies", []) if d["ref"] == "program"), [])
    for key, sources in expected.items():
        library = libraries.get(key)
        if library is None:
            continue
        named = {f"{a['name']} (= {a['version']})" for a in library.get("pedigree", {}).get("ancestors", [])}
        if not sources <= named | {f"{library['name']} (= {library['version']})"}:
            problem(f"CycloneDX: {key[0]} names sources {sorted(named)}, not {sorted(sources)}")
        if library["bom-ref"] not in program_links:
            problem(f"CycloneDX: the program does not depend on {key[0]}")


SPDX_SCHEMA = Path(__file__).resolve().parent / "schemas/spdx/spdx-schema-v2.3.json"
SPDX_ID = re.compile(r"^SPDXRef-[A-Za-z0-9.-]+$")
# The lengths, in hexadecimal, of the digests this check knows: a digest of
# another algorithm that the schema allows is taken here for malformed.
CHECKSUMS = {"SHA1": 40, "SHA224": 56, "SHA256": 64, "SHA384": 96, "SHA512": 128, "MD5": 32}


def check_spdx_schema(document):
    """The document against SPDX 2.3's schema: its members, their types,
    the fields required and the enumerations."""
    validator = jsonschema.Draft201909Validator(json.loads(SPDX_SCHEMA.read_text(encoding="utf-8")))
    for error in sorted(validator.iter_errors(document), key=lambda error: list(map(str, error.absolute_path))):
        problem(f"SPDX: {'.'.join(map(str, error.absolute_path)) or 'the document'}: {error.message}")


def check_spdx_rules(document):
    for key, value in {"spdxVersion": "SPDX-2.3", "dataLicense": "CC0-1.0", "SPDXID": "SPDXRef-DOCUMENT"}.items():
        if document.get(key) != value:
            problem(f"SPDX: {key} is {document.get(key)!r}, not {value!r}")
    if not document.get("name"):
        problem("SPDX: the document has no name")
    namespace = document.get("documentNamespace", "")
    if not re.match(r"^[a-z][a-z0-9+.-]*://[^#\s]+$", namespace):
        problem(f"SPDX: documentNamespace {namespace!r} is not an absolute URI without '#'")
    info = document.get("creationInfo", {})
    if not re.match(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$", info.get("created", "")):
        problem(f"SPDX: creationInfo.created {info.get('created')!r} is not YYYY-MM-DDThh:mm:ssZ")
    if not info.get("creators") or not all(re.match(r"^(Tool|Organization|Person): \S", c) for c in info["creators"]):
        problem(f"SPDX: creationInfo.creators {info.get('creators')!r} are not Tool:, Organization: or Person:")
    ids = {"SPDXRef-DOCUMENT"}
    used_refs = set()
    for package in document.get("packages", []):
        spdx_id = package.get("SPDXID", "")
        if not SPDX_ID.match(spdx_id) or spdx_id in ids:
            problem(f"SPDX: package SPDXID {spdx_id!r} is malformed or not unique")
        ids.add(spdx_id)
        for key in ("name", "downloadLocation"):
            if not package.get(key):
                problem(f"SPDX: {spdx_id} has no {key}")
        if package.get("filesAnalyzed", True) and "packageVerificationCode" not in package:
            problem(f"SPDX: {spdx_id} has its files analysed but no packageVerificationCode")
        for checksum in package.get("checksums", []):
            length = CHECKSUMS.get(checksum.get("algorithm"))
            if length is None or not re.match(rf"^[0-9a-f]{{{length}}}$", checksum.get("checksumValue", "")):
                problem(f"SPDX: {spdx_id} has a malformed checksum {checksum}")
        for ref in package.get("externalRefs", []):
            if ref.get("referenceType") == "purl" and not re.match(r"^pkg:[a-z]+/", ref.get("referenceLocator", "")):
                problem(f"SPDX: {spdx_id} has a malformed purl {ref.get('referenceLocator')!r}")
        for key in ("licenseDeclared", "licenseConcluded"):
            used_refs.update(re.findall(r"LicenseRef-[A-Za-z0-9.-]+", package.get(key, "")))
    declared = {info["licenseId"] for info in document.get("hasExtractedLicensingInfos", []) if info.get("extractedText")}
    for ref in sorted(used_refs - declared):
        problem(f"SPDX: {ref} is used but not declared with its text in hasExtractedLicensingInfos")
    for described in document.get("documentDescribes", []):
        if described not in ids:
            problem(f"SPDX: documentDescribes names {described}, which the document does not hold")
    for relationship in document.get("relationships", []):
        for key in ("spdxElementId", "relatedSpdxElement"):
            if relationship.get(key) not in ids:
                problem(f"SPDX: a relationship names {relationship.get(key)!r}, which the document does not hold")


def check_spdx(document, sha256, expected):
    by_id = {p["SPDXID"]: p for p in document.get("packages", [])}
    described = [by_id.get(i, {}) for i in document.get("documentDescribes", [])]
    if not any({"algorithm": "SHA256", "checksumValue": sha256} in p.get("checksums", []) for p in described):
        problem(f"SPDX: the package it describes does not give the release file's SHA-256 {sha256}")
    relationships = document.get("relationships", [])
    linked = {r["relatedSpdxElement"] for r in relationships if r.get("relationshipType") == "STATIC_LINK"}
    libraries = {(by_id[i]["name"], by_id[i].get("versionInfo")): i for i in linked if i in by_id}
    if set(libraries) != set(expected):
        problem(f"SPDX: the program links {sorted(libraries)}, the map shows {sorted(expected)}")
    for key, sources in expected.items():
        if key not in libraries:
            continue
        generated = {f"{by_id[r['relatedSpdxElement']]['name']} (= {by_id[r['relatedSpdxElement']].get('versionInfo', '')})"
                     for r in relationships if r.get("relationshipType") == "GENERATED_FROM"
                     and r["spdxElementId"] == libraries[key] and r["relatedSpdxElement"] in by_id}
        if not sources <= generated:
            problem(f"SPDX: {key[0]} is generated from {sorted(generated)}, not {sorted(sources)}")


def this_debian():
    release = dict(line.split("=", 1) for line in Path("/etc/os-release").read_text().splitlines() if "=" in line)
    return f"debian-{release['VERSION_ID'].strip(chr(34))}"


def deb_purls(value):
    if isinstance(value, dict):
        for item in value.values():
            yield from deb_purls(item)
    elif isinstance(value, list):
        for item in value:
            yield from deb_purls(item)
    elif isinstance(value, str) and value.startswith("pkg:deb/"):
        yield value


def check_purls(kind, document, distro):
    """Every Debian package URL names the release the package came from, the
    building machine's, as scanners match advisories by it."""
    purls = set(deb_purls(document))
    if not purls:
        problem(f"{kind}: no Debian package URL")
    for purl in sorted(purls):
        qualifiers = dict(q.split("=", 1) for q in purl.partition("?")[2].split("&") if "=" in q)
        if qualifiers.get("distro") != distro:
            problem(f"{kind}: {purl} does not name its distribution as distro={distro}")
        if list(qualifiers) != sorted(qualifiers):
            problem(f"{kind}: {purl}'s qualifiers are not in the order of their keys")


def main(argv):
    if len(argv) != 4:
        sys.exit("usage: sbom.py MAP RELEASE_FILE CYCLONEDX SPDX")
    map_path, release_file, cyclonedx_file, spdx_file = argv
    sha256 = hashlib.sha256(Path(release_file).read_bytes()).hexdigest()
    expected = expected_from_map(map_path)
    bom = json.loads(Path(cyclonedx_file).read_text())
    check_cyclonedx(bom, sha256, expected)
    document = json.loads(Path(spdx_file).read_text())
    distro = this_debian()
    check_purls("CycloneDX", bom, distro)
    check_purls("SPDX", document, distro)
    check_spdx_schema(document)
    check_spdx_rules(document)
    check_spdx(document, sha256, expected)
    if problems:
        sys.exit("\n".join(f"{Path(release_file).name}: {p}" for p in problems))


if __name__ == "__main__":
    main(sys.argv[1:])
