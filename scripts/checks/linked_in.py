#!/usr/bin/env python3
"""What the checks expect a program to be made of, read from the linker's
map and dpkg here, apart from packaging/, so that a fault in the release
layer's own reading is not repeated in the check of it. Imported by
sbom.py; the shell checks call it:

  linked_in.py map MAP        a line for each Debian package that owns a
                              file the map shows linked in:
                              "PACKAGE (= VERSION)<tab>FILE ...<tab>SOURCE
                              (= VERSION), ..."
  linked_in.py owners FILE... a line for each FILE (a program is looked
                              for on PATH): "PATH<tab>PACKAGE (= VERSION)"

Either fails, naming it, on a file that no package owns.
"""
import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

ARCHIVE_MEMBER = re.compile(r"^(/.*?\.a)\(")
START_FILE = re.compile(r"^LOAD (/.*\.o)$")


def dpkg_query(*arguments):
    return subprocess.run(["dpkg-query", *arguments], capture_output=True, text=True,
                          env={**os.environ, "LC_ALL": "C"}).stdout


def linked_files(map_path):
    """The real paths of the archives a member of which the map shows
    linked in, and of the start files it loaded."""
    paths = set()
    for line in Path(map_path).read_text(errors="replace").splitlines():
        if match := ARCHIVE_MEMBER.match(line) or START_FILE.match(line):
            paths.add(os.path.realpath(match.group(1)))
    return paths


def owners(paths):
    """({path: package}, [paths no package owns]): each path's first owner.
    On a merged /usr, dpkg may know a file by its path without /usr."""
    asked = sorted({variant for path in paths for variant in (path, path.removeprefix("/usr"))})
    native = subprocess.run(["dpkg", "--print-architecture"], capture_output=True, text=True).stdout.strip()
    owner = {}
    for line in dpkg_query("-S", *asked).splitlines() if asked else []:
        if ": " in line and not line.startswith("diversion "):
            packages, path = line.split(": ", 1)
            owner.setdefault(path, packages.split(",")[0].strip().removesuffix(f":{native}"))
    found, unowned = {}, []
    for path in paths:
        package = owner.get(path) or owner.get(path.removeprefix("/usr"))
        if package:
            found[path] = package
        else:
            unowned.append(path)
    return found, unowned


def version(package):
    return dpkg_query("-W", "-f=${Version}", package)


def sources(package):
    """The sources, "name (= version)", of the code that PACKAGE installs:
    the one it was built from and, for a cross toolchain's C library or
    libgcc, the glibc or GCC that its Built-Using names, whose code it is."""
    source = dpkg_query("-W", "-f=${source:Package} ${source:Version}", package).split()
    found = {f"{source[0]} (= {source[1]})" if len(source) == 2 else f"{package} (= {version(package)})"}
    code = "glibc" if package.startswith("libc6-dev") else r"gcc-[0-9]+" if "gcc" in package else None
    for entry in dpkg_query("-W", "-f=${Built-Using}", package).split(","):
        if code and (match := re.match(rf"^\s*({code}) \(= ([^)]+)\)", entry)):
            found.add(f"{match.group(1)} (= {match.group(2)})")
    return found


def linked_in(map_path):
    """({(package, version): {"files": set of paths, "sources": set}}, [paths
    no package owns]) of what the map shows linked in."""
    found, unowned = owners(linked_files(map_path))
    packages = {}
    for path, package in found.items():
        entry = packages.setdefault((package, version(package)), {"files": set(), "sources": sources(package)})
        entry["files"].add(path)
    return packages, unowned


def main(argv):
    if argv[:1] == ["map"] and len(argv) == 2:
        packages, unowned = linked_in(argv[1])
        if not packages and not unowned:
            sys.exit(f"FAIL: {argv[1]} shows nothing linked in")
        for (package, package_version), entry in sorted(packages.items()):
            print(f"{package} (= {package_version})\t{' '.join(sorted(entry['files']))}\t"
                  f"{', '.join(sorted(entry['sources']))}")
    elif argv[:1] == ["owners"] and len(argv) > 1:
        paths = []
        for name in argv[1:]:
            # A program the compiler finds on PATH is named without its directory.
            path = os.path.realpath(shutil.which(name) if "/" not in name and shutil.which(name) else name)
            if not os.path.exists(path):
                sys.exit(f"FAIL: {name} does not exist")
            paths.append(path)
        found, unowned = owners(paths)
        versions = {}
        for path in dict.fromkeys(path for path in paths if path in found):
            package = found[path]
            versions.setdefault(package, version(package))
            print(f"{path}\t{package} (= {versions[package]})")
    else:
        sys.exit("usage: linked_in.py map MAP | owners FILE...")
    if unowned:
        sys.exit("\n".join(f"FAIL: no Debian package owns {path}" for path in sorted(unowned)))


if __name__ == "__main__":
    main(sys.argv[1:])
