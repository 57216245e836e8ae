#!/usr/bin/env python3
"""Writes random-report-VERSION-oci.tar, the release's container image: an
OCI image layout, as skopeo's oci-archive: and podman load read it, whose
one index holds an image for each Linux platform of the release. Each
image is FROM scratch: the static program of that platform's tar.gz, byte
for byte, as its entrypoint, run as nobody (65534), and the licence and
third-party notices that the tar.gz carries, in one layer.

    oci.py RELEASE_DIR OUTPUT

scripts/release.py calls write() as it makes the release; the program
writes the archive again from a release folder's model and files, for the
checks. It is written here rather than by buildah or umoci, so that every
byte follows from the tar.gz files, the commit and its time: entries and
JSON in a fixed order, every time the commit's, gzip without a name or a
time.
"""
import io
import json
import sys
import tarfile
import tempfile
import time
from pathlib import Path

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parent))
from components import licence_value  # noqa: E402
from guard import run  # noqa: E402
from release_kit import fail, load_json, read_release, sha256, write_atomically  # noqa: E402

# What an image holds of its tar.gz, under the tar.gz's top folder, and
# where it puts it.
SHIPPED = {
    "bin/random-report": "usr/bin/random-report",
    "share/doc/random-report/LICENSE": "usr/share/doc/random-report/LICENSE",
    "share/doc/random-report/THIRD-PARTY-NOTICES": "usr/share/doc/random-report/THIRD-PARTY-NOTICES",
}
ENTRYPOINT = "/usr/bin/random-report"
# nobody: the program needs no user of its own, and no root.
USER = "65534:65534"
INDEX = "application/vnd.oci.image.index.v1+json"
MANIFEST = "application/vnd.oci.image.manifest.v1+json"
CONFIG = "application/vnd.oci.image.config.v1+json"
LAYER = "application/vnd.oci.image.layer.v1.tar+gzip"


def name(version):
    return f"random-report-{version}-oci.tar"


def user_commands(release, image):
    """What a container user runs, for the notes and the page: loading the
    archive IMAGE and running it; and, where the release names a registry's
    repository (RANDOM_REPORT_IMAGE), copying it there and running it from
    there by its index's digest."""
    version = release["version"]
    local = [f"podman load -i {image}", f"podman run --rm random-report:{version}"]
    if not release.get("image"):
        return local, []
    return local, [f"skopeo copy --all oci-archive:{image} docker://{release['image']}:{version}",
                   f"podman run --rm {release['image']}@{release['oci_index']}"]


def encoded(document):
    return json.dumps(document, sort_keys=True, separators=(",", ":")).encode()


def member(path, mode, epoch, data=None):
    info = tarfile.TarInfo(path)
    info.mode, info.mtime, info.uid, info.gid = mode, epoch, 0, 0
    if data is None:
        info.type = tarfile.DIRTYPE
    else:
        info.size = len(data)
    return info


def layer(tarball, epoch):
    """The layer of the tar.gz TARBALL, uncompressed: its program and
    notices, in their folders, in name order."""
    files = {}
    with tarfile.open(tarball, mode="r:gz") as archive:
        for entry in archive:
            inside = entry.name.split("/", 1)[1] if "/" in entry.name else ""
            if inside in SHIPPED and entry.isfile():
                files[SHIPPED[inside]] = (entry.mode, archive.extractfile(entry).read())
    if set(files) != set(SHIPPED.values()):
        fail(f"{Path(tarball).name} does not hold {', '.join(sorted(set(SHIPPED) - set(files)))}")
    folders = sorted({"/".join(path.split("/")[:depth]) for path in files for depth in range(1, path.count("/") + 1)})
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w", format=tarfile.USTAR_FORMAT) as tar:
        for path in sorted([*folders, *files]):
            if path in files:
                mode, data = files[path]
                tar.addfile(member(path, mode, epoch, data), io.BytesIO(data))
            else:
                tar.addfile(member(f"{path}/", 0o755, epoch))
    return out.getvalue()


def gzipped(data, scratch):
    """DATA compressed as the release's archives are: gzip -9, with no name
    or time in it."""
    raw = Path(scratch, "layer.tar")
    raw.write_bytes(data)
    with raw.open("rb") as source, Path(scratch, "layer.tar.gz").open("wb") as target:
        run("gzip", "-n", "-9", stdin=source, stdout=target)
    return Path(scratch, "layer.tar.gz").read_bytes()


def licences(release_dir, tarball):
    """The SPDX expression of what the tar.gz's program is made of, the
    project's licence and each library's, read from its CycloneDX SBOM."""
    bom = load_json(Path(release_dir, f"{tarball}.cdx.json"))
    libraries = [{"licence": licence["expression"]} for component in bom["components"]
                 if component["type"] == "library" for licence in component.get("licenses", [])
                 if "expression" in licence]
    return licence_value({"components": libraries})


def images(release):
    """[(platform, architecture, variant, tar.gz)] of each image, in the
    index's order, the release's: the platform as OCI writes one,
    os/architecture[/variant]."""
    oci_platform = {platform["preset"]: platform["oci_platform"] for platform in release["platforms"]
                    if platform["system"] == "Linux"}
    found = []
    for entry in release["files"]:
        if entry["kind"] == "archive" and entry.get("format") == "TGZ" and entry["platform"] in oci_platform:
            if not oci_platform[entry["platform"]]:
                fail(f"cmake/platforms.tsv names no OCI platform for {entry['platform']}")
            architecture, _, variant = oci_platform[entry["platform"]].partition("/")
            found.append(("/".join(filter(None, ("linux", architecture, variant))), architecture, variant or None,
                          entry["path"]))
    return found


def write(release, release_dir, output):
    """Writes the archive OUTPUT of the release in RELEASE_DIR, whose model
    is RELEASE; returns the digest of its index, which a registry keeps."""
    epoch = release["source_date_epoch"]
    created = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(epoch))
    tarballs = images(release)
    if not tarballs:
        fail("the release has no tar.gz for Linux to make a container image of")
    common = {
        "org.opencontainers.image.title": "random-report",
        "org.opencontainers.image.description": release["description"],
        "org.opencontainers.image.version": release["version"],
        "org.opencontainers.image.revision": release["commit"],
        "org.opencontainers.image.created": created,
    }
    if release.get("release_url"):
        folder = f"{release['release_url'].rstrip('/')}/random-report-{release['version']}"
        common["org.opencontainers.image.url"] = f"{folder}/"
        common["org.opencontainers.image.source"] = f"{folder}/random-report-{release['version']}.tar.gz"
    blobs, manifests, every_licence = {}, [], []

    def blob(data, media_type):
        digest = f"sha256:{sha256(data)}"
        blobs[digest] = data
        return {"mediaType": media_type, "digest": digest, "size": len(data)}

    with tempfile.TemporaryDirectory() as scratch:
        for _, architecture, variant, tarball in tarballs:
            platform = {"architecture": architecture, "os": "linux", **({"variant": variant} if variant else {})}
            expression = licences(release_dir, tarball)
            every_licence += [term for term in expression.split(" AND ") if term not in every_licence]
            annotations = {**common, "org.opencontainers.image.licenses": expression}
            data = layer(Path(release_dir, tarball), epoch)
            config = {
                **platform,
                "created": created,
                "config": {"Entrypoint": [ENTRYPOINT], "User": USER, "WorkingDir": "/", "Labels": annotations},
                "rootfs": {"type": "layers", "diff_ids": [f"sha256:{sha256(data)}"]},
                "history": [{"created": created, "created_by": f"packaging/oci.py, from {tarball}"}],
            }
            image = {
                "schemaVersion": 2,
                "mediaType": MANIFEST,
                "config": blob(encoded(config), CONFIG),
                "layers": [blob(gzipped(data, scratch), LAYER)],
                "annotations": annotations,
            }
            manifests.append({**blob(encoded(image), MANIFEST), "platform": platform})
    index = blob(encoded({"schemaVersion": 2, "mediaType": INDEX, "manifests": manifests,
                          "annotations": {**common, "org.opencontainers.image.licenses": " AND ".join(every_licence)}}),
                 INDEX)
    # The name podman load gives the image, and skopeo's reference in it.
    reference = {"org.opencontainers.image.ref.name": f"random-report:{release['version']}"}
    layout = {"schemaVersion": 2, "mediaType": INDEX, "manifests": [{**index, "annotations": reference}]}
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w", format=tarfile.USTAR_FORMAT) as tar:
        for path, data in [("oci-layout", encoded({"imageLayoutVersion": "1.0.0"})), ("index.json", encoded(layout)),
                           ("blobs/", None), ("blobs/sha256/", None),
                           *((f"blobs/sha256/{digest.removeprefix('sha256:')}", blobs[digest]) for digest in sorted(blobs))]:
            if data is None:
                tar.addfile(member(path, 0o755, epoch))
            else:
                tar.addfile(member(path, 0o644, epoch, data), io.BytesIO(data))
    write_atomically(output, out.getvalue())
    return index["digest"]


def main(argv):
    if len(argv) != 2:
        sys.exit("usage: oci.py RELEASE_DIR OUTPUT")
    print(write(read_release(argv[0]), argv[0], argv[1]))


if __name__ == "__main__":
    main(sys.argv[1:])
