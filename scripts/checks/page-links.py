#!/usr/bin/env python3
"""Follows every relative link of a release's download page to its folder:

    page-links.py RELEASE_DIR

Each href and src of its index.html that names no other origin must be a
file of the folder, or, ending in /, a folder in it that holds files. It
names each that is not, and exits 1; the browser check asks the server
for the links of the whole release, and this reads the folder itself, for
a release of any form.
"""
import sys
from html.parser import HTMLParser
from pathlib import Path
from urllib.parse import unquote, urlsplit


class Links(HTMLParser):
    def __init__(self):
        super().__init__()
        self.links = []

    def handle_starttag(self, tag, attributes):
        self.links += [value for name, value in attributes if name in ("href", "src") and value]


def main(argv):
    if len(argv) != 1:
        sys.exit("usage: page-links.py RELEASE_DIR")
    folder = Path(argv[0]).resolve()
    parser = Links()
    parser.feed((folder / "index.html").read_text(encoding="utf-8"))
    relative = [link for link in parser.links if not urlsplit(link).scheme and not link.startswith(("#", "//"))]
    faults = []
    for link in relative:
        target = (folder / unquote(urlsplit(link).path)).resolve()
        if not target.is_relative_to(folder):
            faults.append(f"{link} leads out of the release's folder")
        elif link.endswith("/") and not (target.is_dir() and any(p.is_file() for p in target.rglob("*"))):
            faults.append(f"{link} is no folder of files in the release")
        elif not link.endswith("/") and not target.is_file():
            faults.append(f"{link} is no file of the release")
    if not relative:
        faults.append("the page links no file of the release")
    if faults:
        print("\n".join(f"FAIL: the page of {folder.name}: {fault}" for fault in faults), file=sys.stderr)
        sys.exit(1)
    print(f"page links OK: the {len(relative)} links of {folder.name}'s page lead to its files")


if __name__ == "__main__":
    main(sys.argv[1:])
