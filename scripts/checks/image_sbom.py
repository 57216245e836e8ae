#!/usr/bin/env python3
"""Checks the two SBOMs of a release's container image against the image
and the tar.gz files its programs come from: each names the image with its
SHA-256, contains a program for each of its platforms, with the SHA-256 of
that platform's program, linking exactly what that tar.gz's own SBOMs say
its program links (sboms.sh checks those against the link maps); the SPDX
one keeps SPDX 2.3's schema and rules, and every Debian package URL names
this machine's release, as sbom.py checks the others.

usage: image_sbom.py RELEASE_DIR PROGRAMS
PROGRAMS: a line for each image, "PLATFORM<tab>TAR.GZ<tab>SHA-256 of its program".
"""
import hashlib
import json
import sys
from pathlib import Path

from sbom import check_purls, check_spdx_rules, check_spdx_schema, problem, problems, this_debian


def main(argv):
    if len(argv) != 2:
        sys.exit("usage: image_sbom.py RELEASE_DIR PROGRAMS")
    release = Path(argv[0])
    model = json.loads((release / "release.json").read_text())
    image = next(entry["path"] for entry in model["files"] if entry["kind"] == "oci-image")
    digest = hashlib.sha256((release / image).read_bytes()).hexdigest()
    programs = [line.split("\t") for line in Path(argv[1]).read_text().splitlines()]
    bom = json.loads((release / f"{image}.cdx.json").read_text())
    document = json.loads((release / f"{image}.spdx.json").read_text())

    # CycloneDX: the image, its programs, each depending on what its tar.gz's SBOM says.
    if bom.get("metadata", {}).get("component", {}).get("hashes") != [{"alg": "SHA-256", "content": digest}]:
        problem(f"CycloneDX: metadata.component does not give the image's SHA-256 {digest}")
    by_hash = {h["content"]: c for c in bom.get("components", []) if c.get("type") == "application"
               for h in c.get("hashes", [])}
    depends = {d["ref"]: set(d.get("dependsOn", [])) for d in bom.get("dependencies", [])}
    contained = set()
    for platform, tarball, program_sha256 in programs:
        own = json.loads((release / f"{tarball}.cdx.json").read_text())
        links = next(set(d["dependsOn"]) for d in own["dependencies"] if d["ref"] == "program")
        component = by_hash.get(program_sha256)
        if component is None:
            problem(f"CycloneDX: no program with the SHA-256 of the {platform} image's, {program_sha256}")
            continue
        contained.add(component["bom-ref"])
        if depends.get(component["bom-ref"]) != links:
            problem(f"CycloneDX: the {platform} program links {sorted(depends.get(component['bom-ref'], []))}, "
                    f"and {tarball}'s SBOM says {sorted(links)}")
    if depends.get("release-file") != contained:
        problem(f"CycloneDX: the image contains {sorted(depends.get('release-file', []))}, not its programs {sorted(contained)}")

    # SPDX: the image CONTAINS each program, which STATIC_LINKs what its tar.gz's document says.
    by_id = {p["SPDXID"]: p for p in document.get("packages", [])}
    described = [by_id.get(i, {}) for i in document.get("documentDescribes", [])]
    if not any({"algorithm": "SHA256", "checksumValue": digest} in p.get("checksums", []) for p in described):
        problem(f"SPDX: the package it describes does not give the image's SHA-256 {digest}")
    relationships = document.get("relationships", [])
    for platform, tarball, program_sha256 in programs:
        own = json.loads((release / f"{tarball}.spdx.json").read_text())
        links = {by_id_own["name"] + " " + by_id_own.get("versionInfo", "")
                 for r in own["relationships"] if r["relationshipType"] == "STATIC_LINK"
                 for by_id_own in own["packages"] if by_id_own["SPDXID"] == r["relatedSpdxElement"]}
        ids = [i for i, p in by_id.items() if {"algorithm": "SHA256", "checksumValue": program_sha256} in p.get("checksums", [])]
        if len(ids) != 1 or not any(r["relationshipType"] == "CONTAINS" and r["relatedSpdxElement"] == ids[0]
                                    and r["spdxElementId"] in document.get("documentDescribes", []) for r in relationships):
            problem(f"SPDX: the image does not contain one program with the SHA-256 of the {platform} image's")
            continue
        linked = {by_id[r["relatedSpdxElement"]]["name"] + " " + by_id[r["relatedSpdxElement"]].get("versionInfo", "")
                  for r in relationships if r["relationshipType"] == "STATIC_LINK" and r["spdxElementId"] == ids[0]}
        if linked != links:
            problem(f"SPDX: the {platform} program links {sorted(linked)}, and {tarball}'s SBOM says {sorted(links)}")
    distro = this_debian()
    check_purls("CycloneDX", bom, distro)
    check_purls("SPDX", document, distro)
    check_spdx_schema(document)
    check_spdx_rules(document)
    if problems:
        sys.exit("\n".join(f"{image}: {p}" for p in problems))
    print(f"image SBOMs OK: {image}'s name its {len(programs)} programs and what each links")


if __name__ == "__main__":
    main(sys.argv[1:])
