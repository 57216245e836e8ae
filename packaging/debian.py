"""What the packaging's Python programs share: failing with a message; the
build's facts file and the release's files; the linker's map of a program;
what dpkg knows of the packages installed here and of a .deb; and the
platform table, cmake/platforms.tsv. Imported by components.py, notices.py,
sbom.py, windows-manifests.py and release-page.py, which each set
sys.dont_write_bytecode first, so that no compiled file is left in the
tree.
"""
import hashlib
import io
import json
import os
import re
import subprocess
import sys
import tarfile
from pathlib import Path

SOURCE_DIR = Path(__file__).resolve().parent.parent


def fail(message):
    """Ends the program, naming it and why."""
    sys.exit(f"{Path(sys.argv[0]).name}: {message}")


def read_facts(path):
    """The build's facts file (NAME=VALUE lines) as a dict; the first of a
    name holds."""
    facts = {}
    for line in Path(path).read_text().splitlines():
        name, _, value = line.partition("=")
        facts.setdefault(name, value)
    return facts


def load_json(path):
    return json.loads(Path(path).read_text())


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


def project_copyright(source_dir):
    """The project's copyright line, from its LICENSE."""
    licence = Path(source_dir, "LICENSE").read_text()
    return next((line.strip() for line in licence.splitlines() if line.startswith("Copyright")), "")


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


def owners(paths):
    """{path: package} for each path a Debian package installed, asked
    once for all; on a merged /usr it may have installed it without /usr."""
    asked = sorted({variant for path in paths for variant in (path, path.removeprefix("/usr"))})
    native = native_architecture()
    found = {}
    for line in dpkg_query("-S", *asked).stdout.splitlines():
        if line.startswith("diversion ") or ": " not in line:
            continue
        packages, path = line.split(": ", 1)
        package = packages.split(",")[0].strip().removesuffix(f":{native}")
        found.setdefault(path, package)
    result = {}
    for path in paths:
        package = found.get(path) or found.get(path.removeprefix("/usr"))
        if not package:
            fail(f"no Debian package owns {path}, which the map shows linked in")
        result[path] = package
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


def deb_field(deb, name, dpkg_deb="dpkg-deb"):
    """A control field of the .deb DEB."""
    return subprocess.run([dpkg_deb, "-f", str(deb), name], capture_output=True, text=True, check=True).stdout.strip()


def deb_files(deb, dpkg_deb="dpkg-deb"):
    """The files that the .deb DEB installs, as a tarfile read from
    dpkg-deb --fsys-tarfile."""
    process = subprocess.run([dpkg_deb, "--fsys-tarfile", str(deb)], capture_output=True, check=True)
    return tarfile.open(fileobj=io.BytesIO(process.stdout), mode="r:")


def os_release():
    """This machine's /etc/os-release, as a dict."""
    fields = {}
    for line in Path("/etc/os-release").read_text().splitlines():
        name, _, value = line.partition("=")
        fields[name] = value.strip('"')
    return fields


def platforms():
    """The rows of the platform table, each a dict of preset, triplet,
    oldest_cpus (a list) and runs_on, in the table's order."""
    rows = []
    for line in (SOURCE_DIR / "cmake" / "platforms.tsv").read_text().splitlines():
        if line.startswith("#") or not line.strip():
            continue
        preset, triplet, cpus, runs_on = line.split("\t")
        if preset == "preset":
            continue
        rows.append({"preset": preset, "triplet": triplet, "oldest_cpus": [] if cpus == "-" else cpus.split(),
                     "runs_on": runs_on})
    return rows
