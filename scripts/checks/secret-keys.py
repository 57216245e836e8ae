#!/usr/bin/env python3
"""Finds secret key material in a folder, a release's or any other:

    secret-keys.py FOLDER

Each file, and each member of the archives and packages in it (tar,
zip, Debian packages, RPMs), is read for every kind of secret key that a
release's signers hold: OpenPGP, armoured or as binary packets; PEM,
PKCS#8 among it, plain or encrypted; OpenSSH; minisign, encrypted or not.
It names each file that holds one, with its kind, and exits 1; or says
that it found none.
"""
import io
import re
import sys
import tarfile
import zipfile
from pathlib import Path

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "packaging"))
from release_kit import rpm_files  # noqa: E402

MARKERS = (
    # PEM's, PKCS#8's, OpenSSH's and OpenPGP's armour alike.
    (re.compile(rb"-----BEGIN (?:[A-Z0-9]+ )*PRIVATE KEY(?: BLOCK)?-----"), "an armoured private key"),
    (re.compile(rb"untrusted comment: minisign (?:encrypted )?secret key"), "a minisign secret key"),
    # A minisign secret key's own line: Ed25519 with scrypt or with no
    # key derivation, then its BLAKE2b checksum, in base64.
    (re.compile(rb"RW(?:RTY0Iy|QAAEIy)[A-Za-z0-9+/]{100,}"), "a minisign secret key"),
)
# OpenPGP's secret-key and secret-subkey packets.
SECRET_PACKETS = {5, 7}


def openpgp_tags(data):
    """The tags of the OpenPGP packets DATA consists of, or None where it
    is not a sequence of them."""
    tags, at = [], 0
    while at < len(data):
        first = data[at]
        if not first & 0x80:
            return None
        if first & 0x40:
            tag, octet = first & 0x3F, data[at + 1] if at + 1 < len(data) else None
            if octet is None or 224 <= octet < 255:
                return None
            if octet < 192:
                length, at = octet, at + 2
            elif octet < 224:
                length, at = ((octet - 192) << 8) + (data[at + 2] if at + 2 < len(data) else 0) + 192, at + 3
            else:
                length, at = int.from_bytes(data[at + 2:at + 6], "big"), at + 6
        else:
            tag, size = (first >> 2) & 0x0F, first & 0x03
            if size == 3:
                return None
            octets = (1, 2, 4)[size]
            length, at = int.from_bytes(data[at + 1:at + 1 + octets], "big"), at + 1 + octets
        at += length
        if at > len(data):
            return None
        tags.append(tag)
    return tags


def members(name, data):
    """(name, bytes) of each member of DATA where it is an archive or a
    package, NAME its name; none where it is not."""
    if data[:8] == b"!<arch>\n":
        at = 8
        while at + 60 <= len(data):
            member, size = data[at:at + 16].decode(errors="replace").strip().rstrip("/"), int(data[at + 48:at + 58])
            yield f"{name}:{member}", data[at + 60:at + 60 + size]
            at += 60 + size + (size & 1)
    elif zipfile.is_zipfile(io.BytesIO(data)):
        with zipfile.ZipFile(io.BytesIO(data)) as archive:
            for info in archive.infolist():
                if not info.is_dir():
                    yield f"{name}:{info.filename}", archive.read(info)
    elif re.search(r"\.(tar(\.[a-z0-9]+)?|tgz)$", name):
        try:
            with tarfile.open(fileobj=io.BytesIO(data)) as archive:
                for info in archive:
                    if info.isfile():
                        yield f"{name}:{info.name}", archive.extractfile(info).read()
        except tarfile.TarError:
            return


def found(name, data):
    """(name, kind) of each secret key in DATA and in its members."""
    for marker, kind in MARKERS:
        if marker.search(data):
            yield name, kind
            break
    tags = openpgp_tags(data) if data[:1] and data[0] & 0x80 else None
    if tags and SECRET_PACKETS & set(tags):
        yield name, "an OpenPGP secret key"
    for member, content in members(name, data):
        yield from found(member, content)


def main(argv):
    if len(argv) != 1:
        sys.exit("usage: secret-keys.py FOLDER")
    folder = Path(argv[0])
    hits = []
    for path in sorted(p for p in folder.rglob("*") if p.is_file()):
        name = path.relative_to(folder).as_posix()
        hits += found(name, path.read_bytes())
        if name.endswith(".rpm"):
            for member, content in rpm_files(path):
                hits += found(f"{name}:{member}", content)
    if hits:
        print("\n".join(f"FAIL: {name} holds {kind}" for name, kind in hits), file=sys.stderr)
        sys.exit(1)
    print(f"secret keys OK: none in {folder}")


if __name__ == "__main__":
    main(sys.argv[1:])
