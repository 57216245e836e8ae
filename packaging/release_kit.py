"""What the packaging's Python programs share: failing with a message; a
build's manifest and a release's model, release.json; the changelog and
the maintainer rules; the linker's map of a program; what dpkg knows of
the packages installed here and of a .deb; and the platform table,
cmake/platforms.tsv. Imported by the packaging's
programs and the checks, which each set sys.dont_write_bytecode first, so
that no compiled file is left in the tree.
"""
import hashlib
import io
import json
import os
import re
import subprocess
import sys
import tarfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
SOURCE_DIR = HERE.parent
# The project's own licence (LICENSE), as SPDX names it.
PROJECT_LICENCE = "MIT"
# Who publishes it, as the winget manifest and the installer name them.
PUBLISHER = "The random-report developers"
# The release files that a package manager installs, Windows Installer
# among them.
PACKAGE_KINDS = ("debian-package", "rpm-package", "windows-installer")


def fail(message):
    """Ends the program, naming it and why."""
    sys.exit(f"{Path(sys.argv[0]).name}: {message}")


def report(faults, success):
    """Ends a check: each fault on standard error and exit status 1, or,
    where there is none, the one line SUCCESS."""
    if faults:
        print("\n".join(f"FAIL: {fault}" for fault in faults), file=sys.stderr)
        sys.exit(1)
    print(success)


def load_json(path):
    return json.loads(Path(path).read_text())


def read_manifest(path):
    """A build's manifest, build-manifest.json, which its generate step
    wrote: what the build is and the release files it makes."""
    return load_json(path)


def manifest_entry(manifest, name):
    """The manifest's entry of the release file NAME: its kind, and the
    file it describes or is made from."""
    entry = next((entry for entry in manifest["files"] if entry["name"] == name), None)
    if entry is None:
        fail(f"the build's manifest lists no release file {name}")
    return entry


def write_atomically(path, content):
    """Writes PATH whole or not at all: text as UTF-8, or bytes."""
    temporary = Path(f"{path}.new")
    if isinstance(content, bytes):
        temporary.write_bytes(content)
    else:
        temporary.write_text(content, encoding="utf-8")
    os.replace(temporary, path)


def sha256(data):
    return hashlib.sha256(data).hexdigest()


def changelog_blocks(lines):
    """The parts of a release's lines of the changelog, in order: ("heading",
    TEXT) of "### TEXT"; ("item", [LINE, ...]) of a "- " item and the
    indented lines that continue it; ("text", LINE) of any other line with
    words, and ("blank", "") of an empty one. The one parser of them, for
    the packages' changelogs, the page and the winget manifest."""
    blocks = []
    for line in lines:
        if line.startswith("### "):
            blocks.append(("heading", line[4:].strip()))
        elif line.startswith("- "):
            blocks.append(("item", [line[2:].strip()]))
        elif line.startswith("  ") and line.strip() and blocks and blocks[-1][0] == "item":
            blocks[-1][1].append(line.strip())
        elif line.strip():
            blocks.append(("text", line.strip()))
        else:
            blocks.append(("blank", ""))
    return blocks


class Changelog:
    """The project's CHANGELOG.md (Keep a Changelog): a "## [VERSION] -
    DAY" heading a release, newest first, its sections "### WHAT", each
    change a "- " item, continued in lines indented by two. The one reader
    of it, for the packages' changelogs, the notes, the page and the
    winget manifest."""

    def __init__(self, path):
        self.path = Path(path)
        self.lines = self.path.read_text(encoding="utf-8").splitlines()

    def releases(self):
        """(version, day, lines) of each release, newest first."""
        releases = []
        for line in self.lines:
            if line.startswith("## ["):
                words = line.split()
                releases.append((words[1].replace("[", "").replace("]", ""), words[3] if len(words) > 3 else "", []))
            elif releases:
                releases[-1][2].append(line)
        return releases

    def newest(self):
        releases = self.releases()
        return releases[0][0] if releases else ""

    def checked(self, version):
        """Fails where the newest release is not VERSION, the project's,
        so that the two cannot disagree."""
        if self.newest() != version:
            fail(f"the newest release in {self.path} is '{self.newest()}', the project's version {version}")

    def section(self, version):
        """The section of that release, without its heading and the blank
        lines around it; "" where there is none."""
        lines, inside = [], False
        for line in self.lines:
            if line.startswith("## ["):
                inside = line.startswith(f"## [{version}]")
            elif inside and (lines or line):
                lines.append(line)
        return "\n".join(lines).rstrip("\n")

    def debian(self, maintainer):
        """The Debian changelog of the native package: an entry a release,
        its sections as items, each change under them, signed by
        MAINTAINER at the release day's midnight in UTC."""
        entries = []
        for version, day, lines in self.releases():
            entry = [f"random-report ({version}) unstable; urgency=medium\n"]
            for kind, value in changelog_blocks(lines):
                if kind == "heading":
                    entry.append(f"\n  * {value}:\n")
                elif kind == "item":
                    entry += [f"    - {value[0]}\n", *(f"      {line}\n" for line in value[1:])]
            stamp = time.strftime("%a, %d %b %Y %H:%M:%S +0000", time.strptime(day, "%Y-%m-%d"))
            entry.append(f"\n -- {maintainer}  {stamp}\n")
            entries.append("".join(entry))
        return "\n".join(entries)

    def rpm(self, packager):
        """The RPM's %changelog: an entry a release, newest first, each
        change an item on one line."""
        entries = []
        for version, day, lines in self.releases():
            stamp = time.strftime("%a %b %d %Y", time.strptime(day, "%Y-%m-%d"))
            items = [f"- {' '.join(value)}" for kind, value in changelog_blocks(lines) if kind == "item"]
            entries.append("".join(f"{line}\n" for line in [f"* {stamp} {packager} - {version}-1", *items]))
        return "\n".join(entries)


# The maintainer that RANDOM_REPORT_MAINTAINER names: one line, "Name
# <address>".
MAINTAINER = re.compile(r"[^<>@\\\x00-\x1f\x7f-\x9f]+ <[^<>@\\ \t\n\v\f\r]+@[^<>@\\ \t\n\v\f\r]+>")
# Domains kept for examples and tests (RFC 2606, RFC 6761), which no one
# reads.
RESERVED_DOMAIN = re.compile(r"(^|\.)(example|invalid|test|localhost|example\.(com|net|org))\Z")


def maintainer_valid(maintainer):
    return MAINTAINER.fullmatch(maintainer) is not None


def maintainer_reserved(maintainer):
    domain = maintainer.rsplit("@", 1)[-1].removesuffix(">").lower()
    return RESERVED_DOMAIN.search(domain) is not None


def control_paragraphs(text):
    """The paragraphs of a control text, as python3-debian's deb822 reads
    them: imported here, where a package is made, as the notices and the
    SBOMs need no control file."""
    from debian import deb822
    return list(deb822.Deb822.iter_paragraphs(text))


def debian_control(path, maintainer=None):
    """The control file PATH, its Maintainer the setting's where it is
    set (RANDOM_REPORT_MAINTAINER unless given). A setting of another form
    fails."""
    if maintainer is None:
        maintainer = os.environ.get("RANDOM_REPORT_MAINTAINER", "")
    text = Path(path).read_text()
    if not maintainer:
        return text
    if not maintainer_valid(maintainer):
        fail(f"RANDOM_REPORT_MAINTAINER is not one line 'Name <address>': '{maintainer}'")
    paragraphs = control_paragraphs(text)
    # The source's paragraph names the maintainer.
    paragraphs[0]["Maintainer"] = maintainer
    return "\n".join(paragraph.dump() for paragraph in paragraphs)


def control_field(control, name, package=None):
    """A field of the control text CONTROL: of its first paragraph that
    has it, or of the paragraph of the binary package PACKAGE; its
    continuation lines as they stand."""
    for paragraph in control_paragraphs(control):
        if (package is None or paragraph.get("Package") == package) and name in paragraph:
            return paragraph[name]
    return None


def project_copyright(source_dir):
    """The project's copyright line, from its LICENSE."""
    licence = Path(source_dir, "LICENSE").read_text()
    return next((line.strip() for line in licence.splitlines() if line.startswith("Copyright")), "")


# Every kind of file a release holds, and what each is, as the page says
# it; an archive's is its format's.
KINDS = {
    "source-tarball": "source tarball",
    "archive": "",
    "debian-package": "Debian package",
    "rpm-package": "RPM, for Fedora, RHEL, openSUSE and the like",
    "sbom-cyclonedx": "SBOM, CycloneDX 1.6",
    "sbom-spdx": "SBOM, SPDX 2.3",
    "build-record": "build record (deb-buildinfo)",
    "windows-installer": "Windows installer (MSI): for all users, on PATH; msiexec /i FILE /qn",
    "authenticode-signature": "Authenticode signature, alone, of the file it is named for",
    "debian-source": "Debian source package of a library linked in",
    "debian-source-file": "Debian source package of a library linked in",
    "missing-sources": "the sources this release lacks",
    "release-notes": "release notes",
    "security-policy": "how to report a security flaw, and the release's keys",
    "openpgp-keyring": "the release key (OpenPGP)",
    "keyring-package": "Debian package of the apt repository's key",
    "apt-repository": "the apt repository",
    "apt-source-entry": "apt's source entry for the repository",
    "rpm-repository": "the RPM repository, for dnf and zypper",
    "rpm-repo-file": "dnf's and zypper's entry for the RPM repository",
    "oci-image": "container image of every Linux platform, for podman and docker (OCI archive)",
    "winget-manifest": "winget manifests",
    "scoop-manifest": "Scoop manifest",
    "verify-script": "checks downloaded files against the signed SHA256SUMS",
    "download-page": "",
    "release-model": "what the release holds, for programs (JSON)",
    "checksums": "the SHA-256 of every file",
    "checksums-signature": "OpenPGP signature of SHA256SUMS",
    "minisign-signature": "minisign signature of SHA256SUMS",
    "in-toto-layout": "in-toto layout, signed: who builds and rebuilds the release, and what must agree",
    "in-toto-link": "in-toto link of the build, signed: what it was made from, and of what",
    "in-toto-link-for-apt": "the build's in-toto link, where apt-transport-in-toto fetches it",
}
ARCHIVE_PURPOSES = {"TGZ": "tar.gz of the static program", "ZIP": "zip of the exe, for Windows"}
# The files that close a release, made after its model, which describes
# them by name and kind alone: the model cannot hold its own checksum, nor
# those of the files that sign it.
CLOSING_FILES = {"release.json": "release-model", "SHA256SUMS": "checksums",
                 "SHA256SUMS.asc": "checksums-signature"}
# SHA256SUMS's minisign signatures: by the minisign key, and during a
# change of key by the next one.
MINISIGN_SIGNATURES = ("SHA256SUMS.minisig", "SHA256SUMS.next.minisig")
# The kinds made after the page and the model, which name them without a
# checksum.
LATER_KINDS = (*CLOSING_FILES.values(), "minisign-signature", "in-toto-layout", "in-toto-link", "in-toto-link-for-apt")


class ReleaseModel:
    """A release as it is made, written to its folder as release.json:
    the version, the commit, the keys, the reasons not to publish, the
    platforms of its builds as their manifests give them, and every file
    with its size, SHA-256, kind and platform. Each step adds what it made,
    once it is whole."""

    def __init__(self, folder, **fields):
        self.folder = Path(folder)
        self.fields = dict(fields)
        self.platforms = []
        self.entries = []
        # The files of LATER_KINDS made before the model's own, by path.
        self.later = {}

    def set(self, **fields):
        self.fields.update(fields)

    def add_platform(self, platform):
        self.platforms.append(platform)

    def add(self, path, kind, platform=None, describes=None, made_from=None, format=None):
        if any(entry["path"] == path for entry in self.entries):
            fail(f"the release's model lists {path} twice")
        data = (self.folder / path).read_bytes()
        entry = {"path": path, "size": len(data), "sha256": sha256(data), "kind": kind, "platform": platform}
        for name, value in (("describes", describes), ("made_from", made_from), ("format", format)):
            if value:
                entry[name] = value
        self.entries.append(entry)

    def files(self, kind):
        return [entry for entry in self.entries if entry["kind"] == kind]

    def data(self):
        """The model as release.json holds it; what each file runs on is
        its platform's, and the files that describe it are named."""
        runs_on = {platform["preset"]: platform["runs_on"] for platform in self.platforms}
        files = []
        for entry in self.entries:
            described_by = [other["path"] for other in self.entries if other.get("describes") == entry["path"]]
            files.append({**entry, "runs_on": runs_on.get(entry["platform"]), "described_by": described_by})
        closing = dict(self.later)
        closing.update((path, kind) for path, kind in CLOSING_FILES.items()
                       if kind != "checksums-signature" or self.fields.get("fingerprints"))
        closing.update((path, "minisign-signature")
                       for path in MINISIGN_SIGNATURES[:len(self.fields.get("minisign_keys", []))])
        files += [{"path": path, "kind": kind, "platform": None, "runs_on": None, "described_by": []}
                  for path, kind in closing.items()]
        return {**self.fields, "platforms": self.platforms, "files": files}

    def write(self):
        write_atomically(self.folder / "release.json", json.dumps(self.data(), indent=2) + "\n")


def lacking_signatures(release):
    """A line for each signature that the release modelled by RELEASE
    lacks, for its notes and its page: SECURITY.md promises that both
    name what is unsigned."""
    lines = []
    if not release["fingerprints"]:
        lines.append("SHA256SUMS has no OpenPGP signature: RANDOM_REPORT_SIGNING_KEY was not set.")
    if not release.get("minisign_keys"):
        lines.append("SHA256SUMS has no minisign signature: RANDOM_REPORT_MINISIGN_KEY was not set.")
    kinds = {(entry["kind"], entry.get("format")) for entry in release["files"]}
    if ("archive", "ZIP") in kinds and not any(kind == "authenticode-signature" for kind, _ in kinds):
        what = "exe and its installer have" if any(kind == "windows-installer" for kind, _ in kinds) else "exe has"
        lines.append(f"The Windows {what} no Authenticode signature: the code-signing settings were not set.")
    return lines


def read_release(folder):
    """A release's model, its release.json."""
    return load_json(Path(folder, "release.json"))


def release_and_notes(folder, source_dir):
    """A release's model, and its version's section of the changelog of
    SOURCE_DIR, the sources it is of."""
    release = read_release(folder)
    return release, Changelog(Path(source_dir, "CHANGELOG.md")).section(release["version"])


def linked_in(map_path):
    """{real path: set of members} of the files the linker's map shows
    linked in: a start file, or an archive a member of which was."""
    linked = {}
    archive_member = re.compile(r"^(/.*\.a)\((.*)\)$")
    start_file = re.compile(r"^LOAD (/.*\.o)$")
    for line in Path(map_path).read_text(errors="replace").splitlines():
        if match := archive_member.match(line):
            path, member = match.groups()
        elif match := start_file.match(line):
            path, member = match.group(1), None
        else:
            continue
        members = linked.setdefault(os.path.realpath(path), set())
        if member:
            members.add(member)
    return linked


def dpkg_query(*arguments):
    return subprocess.run(["dpkg-query", *arguments], capture_output=True, text=True, env={**os.environ, "LC_ALL": "C"})


def native_architecture():
    return subprocess.run(["dpkg", "--print-architecture"], capture_output=True, text=True).stdout.strip()


def owners(paths, every=False):
    """{path: [package, ...]} of the Debian packages that installed each
    path, asked once for all; on a merged /usr one may have installed it
    without /usr. Each path must have one, unless EVERY is set, when paths
    that none installed are left out."""
    asked = sorted({variant for path in paths for variant in (path, path.removeprefix("/usr"))})
    native = native_architecture()
    found = {}
    if asked:
        for line in dpkg_query("-S", *asked).stdout.splitlines():
            if line.startswith("diversion ") or ": " not in line:
                continue
            packages, path = line.split(": ", 1)
            found.setdefault(path, []).extend(
                package.strip().removesuffix(f":{native}") for package in packages.split(","))
    result = {}
    for path in paths:
        packages = found.get(path) or found.get(path.removeprefix("/usr"))
        if packages:
            result[path] = packages
        elif not every:
            fail(f"no Debian package owns {path}, which the map shows linked in")
    return result


def field(package, name):
    """A field of an installed package, as dpkg-query's ${NAME} gives it."""
    return dpkg_query("-W", f"-f=${{{name}}}", package).stdout.strip()


def built_using(package):
    """[(source, version)] of an installed package's Built-Using."""
    return [
        (m.group(1), m.group(2))
        for entry in field(package, "Built-Using").split(",")
        if (m := re.match(r"^\s*(\S+) \(= ([^)]+)\)\s*$", entry))
    ]


def secret_key(name, given):
    """(fingerprint, expiry) of the one secret key of gpg's keyring that
    GIVEN, setting NAME, names: a fingerprint, a key ID or a user ID. The
    expiry is in seconds since the epoch, None for never. Refused where it
    names no key, or more than one."""
    listing = subprocess.run(["gpg", "--batch", "--with-colons", "--list-secret-keys", "--", given],
                             capture_output=True, text=True)
    keys = []
    for line in listing.stdout.splitlines():
        fields = line.split(":")
        if fields[0] == "sec":
            keys.append([None, int(fields[6]) if fields[6] else None])
        elif fields[0] == "fpr" and keys and keys[-1][0] is None:
            keys[-1][0] = fields[9]
    if not keys:
        fail(f"{name} is '{given}', which names no secret key of gpg's keyring: give the fingerprint of a key "
             f"whose secret key it holds (gpg --list-secret-keys)")
    if len(keys) > 1:
        fail(f"{name} is '{given}', which names {len(keys)} secret keys ({', '.join(key[0] for key in keys)}): "
             f"give the fingerprint of one")
    return tuple(keys[0])


def gpg_sign(keys, signed, signature, *mode):
    """SIGNATURE, gpg's signature of the file SIGNED by each of KEYS, of the
    kind MODE asks for (--clearsign; --armor --detach-sign), over SHA-512
    whatever the keys prefer."""
    signers = [option for key in keys for option in ("--local-user", key)]
    if subprocess.run(["gpg", "--batch", "--yes", "--quiet", *signers, "--digest-algo", "SHA512", *mode,
                       "--output", str(signature), str(signed)], env={**os.environ, "LC_ALL": "C"}).returncode:
        fail(f"gpg could not sign {Path(signed).name}")


def deb_field(deb, name, dpkg_deb="dpkg-deb"):
    """A control field of the .deb DEB."""
    return subprocess.run([dpkg_deb, "-f", str(deb), name], capture_output=True, text=True, check=True).stdout.strip()


def deb_files(deb, dpkg_deb="dpkg-deb"):
    """The files that the .deb DEB installs, as a tarfile read from
    dpkg-deb --fsys-tarfile."""
    process = subprocess.run([dpkg_deb, "--fsys-tarfile", str(deb)], capture_output=True, check=True)
    return tarfile.open(fileobj=io.BytesIO(process.stdout), mode="r:")


def rpm_files(rpm, rpm2cpio="rpm2cpio"):
    """The files that the RPM RPM installs, as (name, bytes) of each
    regular file of its payload, which rpm2cpio gives as a newc cpio
    archive; names as "./usr/bin/random-report" is in it."""
    data = subprocess.run([rpm2cpio, str(rpm)], capture_output=True, check=True).stdout
    files, offset = [], 0
    while True:
        header = data[offset:offset + 110]
        if header[:6] not in (b"070701", b"070702"):
            fail(f"{rpm}'s payload is not a newc cpio archive")
        mode, size, name_size = (int(header[start:start + 8], 16) for start in (14, 54, 94))
        name_start = offset + 110
        name = data[name_start:name_start + name_size - 1].decode()
        body = (name_start + name_size + 3) & ~3
        if name == "TRAILER!!!":
            return files
        if mode & 0o170000 == 0o100000:
            files.append((name, data[body:body + size]))
        offset = (body + size + 3) & ~3


def rpm_unsigned_part(data):
    """An RPM's bytes less its signature header: the lead, then the header
    and the payload, which signing leaves as they are."""
    if data[:4] != b"\xed\xab\xee\xdb" or data[96:99] != b"\x8e\xad\xe8":
        fail("not an RPM")
    count, size = int.from_bytes(data[104:108], "big"), int.from_bytes(data[108:112], "big")
    end = 96 + 16 + 16 * count + size
    return data[:96] + data[(end + 7) & ~7:]


def os_release():
    """This machine's /etc/os-release, as a dict."""
    fields = {}
    for line in Path("/etc/os-release").read_text().splitlines():
        name, _, value = line.partition("=")
        fields[name] = value.strip('"')
    return fields


def platforms(table=None):
    """The rows of the platform table, cmake/platforms.tsv, or of TABLE, its
    text: each a dict of preset, triplet, oldest_cpus (a list), runs_on,
    machines (a list), rpm_arch and oci_platform ("" for none), in the
    table's order.
    The build hands each build's
    row on in its manifest: this reader is for the checks of the table."""
    if table is None:
        table = (SOURCE_DIR / "cmake" / "platforms.tsv").read_text()
    rows = []
    for line in table.splitlines():
        if line.startswith("#") or not line.strip():
            continue
        columns = line.split("\t")
        if len(columns) != 7:
            fail(f"cmake/platforms.tsv: the row of {columns[0]} has {len(columns)} columns, not the 7 of its header")
        preset, triplet, cpus, runs_on, machines, rpm_arch, oci_platform = columns
        if preset == "preset":
            continue
        rows.append({"preset": preset, "triplet": triplet, "oldest_cpus": [] if cpus == "-" else cpus.split(),
                     "runs_on": runs_on, "machines": machines.split(), "rpm_arch": "" if rpm_arch == "-" else rpm_arch,
                     "oci_platform": "" if oci_platform == "-" else oci_platform})
    return rows

