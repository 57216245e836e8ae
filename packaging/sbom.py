"""The SBOMs of a release file, FILE.cdx.json (CycloneDX 1.6) and
FILE.spdx.json (SPDX 2.3), written from the build's manifest, which says
what kind of file it is, and the components file (components.py) of the
program the file ships (write_sboms); and the Debian source packages
(NAME=VERSION) that the CycloneDX SBOMs say must go with the release, for
licences that ask for the source (corresponding_sources).

Each names the release file and the program in it, each with its SHA-256;
this project at its version and commit, MIT; each library linked into the
program, as the Debian binary package it came from and the source packages
of its code; that the file contains the program and the program statically
links each library; and, where a Debian package's program is dynamic, that
the package depends on the C library as its Depends says. Both are the same
bytes for the same release file and SOURCE_DATE_EPOCH.
"""
import json
import os
import re
import subprocess
import sys
import tarfile
import tempfile
import time
import uuid
import zipfile
from pathlib import Path
from urllib.parse import quote

# The shared readers, imported without leaving compiled files in the tree.
sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parent))
from guard import run  # noqa: E402
from release_kit import (  # noqa: E402
    PACKAGE_KINDS, PROJECT_LICENCE, deb_field, deb_files, fail, load_json, os_release, project_copyright, manifest_entry,
    read_manifest, rpm_files, sha256, write_atomically)

PROGRAM_NAMES = ("random-report", "random-report.exe")


def program_in(path, entry, manifest):
    """(path inside, bytes) of the program that a release file ships, the
    manifest's ENTRY of it saying whether it is a zip, a tar.gz, a Debian
    package, an RPM or a Windows installer."""
    if entry["kind"] == "windows-installer":
        with tempfile.TemporaryDirectory() as work:
            run(manifest["tools"]["msiextract"], "--directory", work, path, stdout=subprocess.DEVNULL)
            for found in Path(work).rglob("*"):
                if found.name in PROGRAM_NAMES and found.is_file():
                    return found.relative_to(work).as_posix(), found.read_bytes()
        fail(f"{path} holds no program")
    if entry.get("format") == "ZIP":
        with zipfile.ZipFile(path) as archive:
            for member in archive.namelist():
                if member.rsplit("/", 1)[-1] in PROGRAM_NAMES:
                    return member, archive.read(member)
    else:
        if entry["kind"] == "rpm-package":
            for name, data in rpm_files(path, manifest["tools"]["rpm2cpio"]):
                if name == "./usr/bin/random-report":
                    return name.removeprefix("./"), data
            fail(f"{path} holds no program")
        if entry["kind"] == "debian-package":
            archive = deb_files(path, manifest["tools"]["dpkg_deb"])
        else:
            archive = tarfile.open(path, mode="r:gz")
        with archive:
            for member in archive:
                if member.isfile() and re.search(r"(^|/)bin/random-report$", member.name):
                    return member.name.removeprefix("./"), archive.extractfile(member).read()
    fail(f"{path} holds no program")


def debian_release():
    """The Debian release of this machine, which the packages linked in
    come from, as the purl's distro qualifier names it: debian-12."""
    fields = os_release()
    return f"{fields.get('ID', 'debian')}-{fields.get('VERSION_ID') or fields.get('VERSION_CODENAME', '')}"


DISTRO = debian_release()


def deb_purl(name, version, arch):
    # Qualifiers in the order of their keys, as package URLs have them.
    return f"pkg:deb/debian/{name}@{quote(version, safe='')}?arch={arch}&distro={DISTRO}"


def depends_of(path, entry, manifest):
    if entry["kind"] != "debian-package":
        return []
    value = deb_field(path, "Depends", manifest["tools"]["dpkg_deb"])
    return [entry.strip() for entry in value.split(",") if entry.strip()]


# CycloneDX 1.6


def cyclonedx_source(source):
    purl = deb_purl(source["name"], source["version"], "source")
    return {"type": "library", "bom-ref": purl, "name": source["name"], "version": source["version"], "purl": purl}


def cyclonedx_library(component):
    """A library linked in, as the Debian package it came from, with the
    source packages of its code as its ancestors."""
    purl = deb_purl(component["package"], component["version"], component["architecture"])
    code = component["code_source"]
    properties = [
        {"name": "random-report:linked-files", "value": " ".join(component["files"])},
        {"name": "random-report:code-source", "value": deb_purl(code["name"], code["version"], "source")},
    ]
    if component["source_required"]:
        # Its licence asks for its source to go with it: the release
        # carries that Debian source package.
        properties.append({"name": "random-report:corresponding-source", "value": f"{code['name']}={code['version']}"})
    return {
        "type": "library",
        "bom-ref": purl,
        "supplier": {"name": "Debian"},
        "name": component["package"],
        "version": component["version"],
        "description": component["summary"],
        "licenses": [{"expression": component["licence"]}],
        "copyright": "\n".join(component["copyright"]),
        "purl": purl,
        "pedigree": {"ancestors": [cyclonedx_source(source) for source in component["sources"]]},
        "properties": properties,
    }


def cyclonedx_requirement(entry):
    """A package that a Debian package's Depends names."""
    return {
        "type": "library",
        "bom-ref": f"debian-depends:{entry}",
        "name": entry.split()[0],
        "description": f"{entry}, as the package's Depends says",
        "scope": "required",
        "properties": [{"name": "random-report:debian-depends", "value": entry}],
    }


def cyclonedx_program(release, program):
    return {
        "type": "application",
        "bom-ref": "program",
        "name": "random-report",
        "version": program["version"],
        "description": f"the program, {program['path']} in {release['name']}",
        "hashes": [{"alg": "SHA-256", "content": program["sha256"]}],
        "licenses": [{"license": {"id": PROJECT_LICENCE}}],
        "copyright": program["copyright"],
        "purl": f"pkg:generic/random-report@{program['version']}",
        "pedigree": {"commits": [{"uid": program["commit"]}]} if program["commit"] else {},
    }


def cyclonedx_metadata(release, program, timestamp):
    return {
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
    }


def cyclonedx_bom(serial, metadata, components, dependencies):
    """A CycloneDX 1.6 document, with the fields every one of ours has."""
    return {
        "$schema": "http://cyclonedx.org/schema/bom-1.6.schema.json",
        "bomFormat": "CycloneDX",
        "specVersion": "1.6",
        "serialNumber": f"urn:uuid:{serial}",
        "version": 1,
        "metadata": metadata,
        "components": components,
        "dependencies": dependencies,
    }


def cyclonedx(release, program, components, depends, serial, timestamp):
    libraries = [cyclonedx_library(component) for component in components["components"]]
    requirements = [cyclonedx_requirement(entry) for entry in depends]
    return cyclonedx_bom(serial, cyclonedx_metadata(release, program, timestamp),
                         [cyclonedx_program(release, program), *libraries, *requirements], [
                             {"ref": "release-file", "dependsOn": ["program", *(r["bom-ref"] for r in requirements)]},
                             {"ref": "program", "dependsOn": [library["bom-ref"] for library in libraries]},
                             *({"ref": library["bom-ref"], "dependsOn": []} for library in libraries),
                             *({"ref": r["bom-ref"], "dependsOn": []} for r in requirements),
                         ])


# SPDX 2.3


def spdx_id(*parts):
    return "SPDXRef-" + re.sub(r"[^A-Za-z0-9.-]", "-", "-".join(parts))


def spdx_purl(locator):
    return [{"referenceCategory": "PACKAGE-MANAGER", "referenceType": "purl", "referenceLocator": locator}]


def relationship(element, kind, related):
    return {"spdxElementId": element, "relationshipType": kind, "relatedSpdxElement": related}


def spdx_release_file(release, program):
    return {
        "SPDXID": spdx_id("ReleaseFile"),
        "name": release["name"],
        "packageFileName": release["name"],
        "versionInfo": program["version"],
        "primaryPackagePurpose": "INSTALL" if release["kind"] in PACKAGE_KINDS else "ARCHIVE",
        "downloadLocation": "NOASSERTION",
        "filesAnalyzed": False,
        "checksums": [{"algorithm": "SHA256", "checksumValue": release["sha256"]}],
        "licenseConcluded": "NOASSERTION",
        "licenseDeclared": "NOASSERTION",
        "copyrightText": "NOASSERTION",
    }


def spdx_program(program):
    return {
        "SPDXID": spdx_id("Program"),
        "name": "random-report",
        "packageFileName": program["path"],
        "versionInfo": program["version"],
        "primaryPackagePurpose": "APPLICATION",
        "downloadLocation": "NOASSERTION",
        "filesAnalyzed": False,
        "checksums": [{"algorithm": "SHA256", "checksumValue": program["sha256"]}],
        "sourceInfo": f"built from commit {program['commit']}" if program["commit"] else "built from a tree outside git",
        "licenseConcluded": "NOASSERTION",
        "licenseDeclared": PROJECT_LICENCE,
        "copyrightText": program["copyright"] or "NOASSERTION",
        "externalRefs": spdx_purl(f"pkg:generic/random-report@{program['version']}"),
    }


def spdx_debian_package(spdx_ref, name, version=None, about=None, purpose=None, declared="NOASSERTION",
                        copyright_text="NOASSERTION", after=None):
    """A Debian package, binary or source: what is known of it, the rest
    NOASSERTION, in the order SPDX's examples give the fields."""
    package = {"SPDXID": spdx_ref, "name": name}
    if version:
        package["versionInfo"] = version
    package["supplier"] = "Organization: Debian"
    package.update(about or {})
    package.update({"downloadLocation": "NOASSERTION", "filesAnalyzed": False})
    if purpose:
        package["primaryPackagePurpose"] = purpose
    package.update({"licenseConcluded": "NOASSERTION", "licenseDeclared": declared, "copyrightText": copyright_text})
    package.update(after or {})
    return package


def spdx_library(component):
    """A library linked in, as the Debian package it came from."""
    return spdx_debian_package(
        spdx_id("deb", component["package"], component["version"]),
        component["package"],
        component["version"],
        about={"summary": f"{component['name']}: {component['summary']}", "homepage": component["homepage"]},
        purpose="LIBRARY",
        declared=component["licence"],
        copyright_text="\n".join(component["copyright"]) or "NOASSERTION",
        after={
            "comment": f"Files linked in: {' '.join(component['files'])}",
            "externalRefs": spdx_purl(deb_purl(component["package"], component["version"], component["architecture"])),
        },
    )


def spdx_source(source):
    """A Debian source package that a library was built from."""
    return spdx_debian_package(
        spdx_id("debsrc", source["name"], source["version"]),
        source["name"],
        source["version"],
        purpose="SOURCE",
        after={"externalRefs": spdx_purl(deb_purl(source["name"], source["version"], "source"))},
    )


def spdx_requirement(entry):
    """A package that a Debian package's Depends names."""
    return spdx_debian_package(spdx_id("DebianDepends", entry.split()[0]), entry.split()[0],
                               after={"comment": f"{entry}, as the package's Depends says"})


def spdx_document(name, serial, timestamp, version, described, packages, relationships, extracted):
    """An SPDX 2.3 document of the release file NAME, which it describes
    as the package DESCRIBED, with the licences that EXTRACTED gives the
    texts of, where there are any."""
    document = {
        "spdxVersion": "SPDX-2.3",
        "dataLicense": "CC0-1.0",
        "SPDXID": "SPDXRef-DOCUMENT",
        "name": name,
        "documentNamespace": f"https://spdx.org/spdxdocs/{name}-{serial}",
        "creationInfo": {"created": timestamp, "creators": [f"Tool: random-report-sbom.py-{version}"]},
        "documentDescribes": [described],
        "packages": packages,
        "relationships": relationships,
    }
    if extracted:
        document["hasExtractedLicensingInfos"] = extracted
    return document


def spdx(release, program, components, depends, serial, timestamp):
    release_file, program_package = spdx_release_file(release, program), spdx_program(program)
    packages = [release_file, program_package]
    relationships = [
        relationship("SPDXRef-DOCUMENT", "DESCRIBES", release_file["SPDXID"]),
        relationship(release_file["SPDXID"], "CONTAINS", program_package["SPDXID"]),
    ]
    sources_seen = set()
    for component in components["components"]:
        library = spdx_library(component)
        packages.append(library)
        relationships.append(relationship(program_package["SPDXID"], "STATIC_LINK", library["SPDXID"]))
        for source in map(spdx_source, component["sources"]):
            if source["SPDXID"] not in sources_seen:
                sources_seen.add(source["SPDXID"])
                packages.append(source)
            relationships.append(relationship(library["SPDXID"], "GENERATED_FROM", source["SPDXID"]))
    for requirement in map(spdx_requirement, depends):
        packages.append(requirement)
        relationships.append(relationship(release_file["SPDXID"], "DEPENDS_ON", requirement["SPDXID"]))
    extracted = [{"licenseId": licence["id"], "name": licence["name"], "extractedText": licence["text"]}
                 for licence in components["licences"] if licence["id"].startswith("LicenseRef-")]
    return spdx_document(release["name"], serial, timestamp, program["version"], release_file["SPDXID"], packages,
                         relationships, extracted)


def write(path, document):
    write_atomically(path, json.dumps(document, indent=2, ensure_ascii=False) + "\n")


def corresponding_sources(paths):
    sources = set()
    for path in paths:
        for component in load_json(path)["components"]:
            for item in component.get("properties", []):
                if item["name"] == "random-report:corresponding-source":
                    sources.add(item["value"])
    return sorted(sources)


def identity(release, epoch):
    """The serial number of a release file's SBOMs, the same for the same
    bytes, and their time, EPOCH's."""
    serial = uuid.uuid5(uuid.NAMESPACE_URL, f"random-report:{release['name']}:{release['sha256']}")
    return serial, time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(epoch))


def write_sboms(manifest, release_path, output_dir, commit, program):
    """Writes the two SBOMs of the release file RELEASE_PATH, which the
    build's MANIFEST lists, in OUTPUT_DIR; COMMIT is the commit the sources
    are of, PROGRAM the program in the file as program_in gives it."""
    release_path = Path(release_path)
    entry = manifest_entry(manifest, release_path.name)
    shipped = manifest["debian_program" if entry["kind"] == "debian-package" else "program"]
    components = load_json(shipped["components"])
    path, program_bytes = program
    release = {"name": release_path.name, "sha256": sha256(release_path.read_bytes()), "kind": entry["kind"]}
    program = {
        "path": path,
        "sha256": sha256(program_bytes),
        "version": manifest["version"],
        "commit": commit.split()[0] if commit.split() else "",
        "copyright": project_copyright(manifest["source_dir"]),
    }
    serial, timestamp = identity(release, int(os.environ["SOURCE_DATE_EPOCH"]))
    depends = depends_of(release_path, entry, manifest)
    output = Path(output_dir, release_path.name)
    write(f"{output}.cdx.json", cyclonedx(release, program, components, depends, serial, timestamp))
    write(f"{output}.spdx.json", spdx(release, program, components, depends, serial, timestamp))


def write_image_sboms(release_dir, image, programs, version, epoch):
    """Writes the two SBOMs of the container image IMAGE in RELEASE_DIR,
    each of whose images holds the program of a tar.gz of the release:
    PROGRAMS, (platform, tar.gz) in the image's order. Each program, and
    what it links, is as that tar.gz's own SBOMs describe it; the image
    contains them all."""
    path = Path(release_dir, image)
    digest = sha256(path.read_bytes())
    release = {"name": image, "sha256": digest, "kind": "oci-image"}
    serial, timestamp = identity(release, epoch)

    # CycloneDX: a program a platform, each depending on its libraries.
    components, dependencies, programs_refs, seen = [], [], [], set()
    for platform, tarball in programs:
        bom = load_json(Path(release_dir, f"{tarball}.cdx.json"))
        ref = f"program-{platform.replace('/', '-')}"
        links = next(d["dependsOn"] for d in bom["dependencies"] if d["ref"] == "program")
        for component in bom["components"]:
            if component["bom-ref"] == "program":
                components.append({**component, "bom-ref": ref,
                                   "description": f"the program of the {platform} image, usr/bin/random-report in {image}"})
            elif component["bom-ref"] not in seen:
                seen.add(component["bom-ref"])
                components.append(component)
                dependencies.append({"ref": component["bom-ref"], "dependsOn": []})
        programs_refs.append(ref)
        dependencies.append({"ref": ref, "dependsOn": links})
    program = {"version": version}
    metadata = cyclonedx_metadata(release, program, timestamp)
    metadata["component"]["type"] = "container"
    write(f"{path}.cdx.json", cyclonedx_bom(serial, metadata, components,
                                            [{"ref": "release-file", "dependsOn": programs_refs}, *dependencies]))

    # SPDX: the image contains each program, each statically links its
    # libraries, as its tar.gz's document has it.
    image_package = {**spdx_release_file(release, program), "primaryPackagePurpose": "CONTAINER"}
    packages, relationships, ids, extracted = [image_package], [], {image_package["SPDXID"]}, {}
    relationships.append(relationship("SPDXRef-DOCUMENT", "DESCRIBES", image_package["SPDXID"]))
    for platform, tarball in programs:
        document = load_json(Path(release_dir, f"{tarball}.spdx.json"))
        renamed = {"SPDXRef-Program": spdx_id("Program", platform)}
        for package in document["packages"]:
            if package["SPDXID"] == spdx_id("ReleaseFile"):
                continue
            package = {**package, "SPDXID": renamed.get(package["SPDXID"], package["SPDXID"])}
            if package["SPDXID"] in renamed.values():
                package["comment"] = f"The program of the {platform} image."
            if package["SPDXID"] not in ids:
                ids.add(package["SPDXID"])
                packages.append(package)
        relationships.append(relationship(image_package["SPDXID"], "CONTAINS", renamed["SPDXRef-Program"]))
        for link in document["relationships"]:
            if link["spdxElementId"] in ("SPDXRef-DOCUMENT", spdx_id("ReleaseFile")):
                continue
            link = {**link, "spdxElementId": renamed.get(link["spdxElementId"], link["spdxElementId"])}
            if link not in relationships:
                relationships.append(link)
        for licence in document.get("hasExtractedLicensingInfos", []):
            extracted.setdefault(licence["licenseId"], licence)
    write(f"{path}.spdx.json", spdx_document(image, serial, timestamp, version, image_package["SPDXID"], packages,
                                             relationships, [extracted[key] for key in sorted(extracted)]))
    return [f"{image}.cdx.json", f"{image}.spdx.json"]
