#!/usr/bin/env python3
"""What a program is made of, read from the linker's map of it and dpkg.

    components.py [--crlf] MAP COMPONENTS NOTICES PROGRAM_NAME...
        writes, for each program, COMPONENTS, the components file
        (JSON), and from it NOTICES, the third-party notices (notices.py),
        --crlf for Windows: each library whose code
        the map shows linked in (a start file, or an archive a member of
        which was linked in), grouped by the Debian package that installed
        it: the package and its version, the Debian source packages it was
        built from (a cross toolchain's library also names, in its
        Built-Using, the source of the code it carries), its licence as an
        SPDX expression, its copyright lines, and the full text of every
        licence named. The notices and the SBOMs are made from this file.

The Built-Using field's value of a Debian package that ships the program
(built_using_value: the source packages, each at its version), and the
SPDX expression of the program's licences, the project's and each of the
code linked in, for an RPM's License (licence_value), are read from it.

What dpkg cannot say in a form a program reads (which upstream a package
is, the SPDX expression, where the copyright file states it) is in
upstreams.json beside this script. A file linked in that it does not cover
fails the scan, so that no library goes unlisted.
"""
import json
import re
import sys
from pathlib import Path

# The shared readers, imported without leaving compiled files in the tree.
sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parent))
from release_kit import PROJECT_LICENCE, built_using, fail, field, linked_in, load_json, owners, write_atomically  # noqa: E402
import notices  # noqa: E402

HERE = Path(__file__).resolve().parent


def copyright_file(package):
    path = Path(f"/usr/share/doc/{package}/copyright")
    if not path.is_file():
        fail(f"{package} has no {path}")
    return path


def dep5(text):
    """The paragraphs of a machine-readable copyright file, as dicts of
    field: value, a value's continuation lines unindented, "." lines empty."""
    paragraphs = []
    for block in re.split(r"\n\s*\n", text):
        paragraph, name = {}, None
        for line in block.splitlines():
            if line.startswith((" ", "\t")) and name:
                paragraph[name] += "\n" + ("" if line.strip() == "." else line.strip())
            elif ":" in line:
                name, value = line.split(":", 1)
                paragraph[name] = value.strip()
        if paragraph:
            paragraphs.append(paragraph)
    return paragraphs


def section(text, start, end, inclusive=False):
    """The lines of TEXT from the one that starts with START to the next one
    that starts with END (or, INCLUSIVE, to the first that ends with it)."""
    lines = text.splitlines()
    for first, line in enumerate(lines):
        if line.startswith(start):
            for last in range(first + 1, len(lines)):
                if inclusive and lines[last].rstrip().endswith(end):
                    return "\n".join(lines[first : last + 1]).strip("\n")
                if not inclusive and lines[last].startswith(end):
                    return "\n".join(lines[first:last]).strip("\n")
            return "\n".join(lines[first:]).strip("\n")
    return None


def copyright_lines(text):
    """Each paragraph's copyright statement, from its word Copyright on, on
    one line."""
    statements = []
    for paragraph in re.split(r"\n\s*\n", text):
        joined = " ".join(paragraph.split())
        if match := re.search(r"\bCopyright\b.*", joined):
            statements.append(match.group(0))
    return statements


def terms(path, text, place):
    """(copyright lines, notice text) of the part of the copyright file PATH,
    whose text is TEXT, that PLACE names: a Files pattern of a
    machine-readable file, or the lines a free-form one begins and ends it
    with."""
    if text.startswith("Format:") and "dep5_file" in place:
        paragraphs = dep5(text)
        for paragraph in paragraphs:
            if place["dep5_file"] in paragraph.get("Files", "").split():
                statements = [line for line in paragraph.get("Copyright", "").splitlines() if line.strip()]
                statements = [s if s.startswith("Copyright") else f"Copyright {s}" for s in statements]
                statements = [s for s in statements if s != "Copyright public-domain"]
                names = paragraph.get("License", "").splitlines()[0]
                texts = []
                if "\n" in paragraph.get("License", ""):
                    texts.append(paragraph["License"].split("\n", 1)[1])
                for name in re.split(r"\s+(?:and|or)\s+", names):
                    for licence in paragraphs:
                        if "Files" not in licence and licence.get("License", "").split("\n")[0] == name:
                            if "\n" in licence["License"] and not name.startswith(("LGPL", "GPL")):
                                texts.append(licence["License"].split("\n", 1)[1])
                notice = "\n".join(paragraph.get("Copyright", "").splitlines())
                return statements, "\n\n".join([f"Copyright: {notice}", *texts]).strip()
        fail(f"{path} has no Files paragraph for {place['dep5_file']}")
    if "section" in place:
        part = section(text, *place["section"])
        if part is not None:
            return copyright_lines(part), part
    fail(f"{path} does not say where {place} is")


def scan(map_path, output):
    data = load_json(HERE / "upstreams.json")
    linked = linked_in(map_path)
    if not linked:
        fail(f"{map_path} shows nothing linked in")
    by_package = {}
    for path, packages in owners(sorted(linked)).items():
        by_package.setdefault(packages[0], {})[path] = linked[path]

    components, licence_ids, licence_texts = [], set(), {}
    for package in sorted(by_package):
        files = by_package[package]
        names = sorted({Path(path).name for path in files})
        members = {member for path in files for member in files[path]} | set(names)
        upstream = next((u for u in data["upstreams"] if re.search(u["packages"], package)), None)
        if upstream is None:
            fail(f"upstreams.json says nothing of {package}, whose {' '.join(names)} the program links")
        for name in names:
            if not re.search(upstream["files"], name):
                fail(f"upstreams.json does not cover {name} of {package}, which the program links")

        version = field(package, "Version")
        source = (field(package, "source:Package") or package, field(package, "source:Version") or version)
        # A cross toolchain's package is built from another source package,
        # which its Built-Using names: the code inside is that one's.
        code_source = next(
            ((n, v) for n, v in built_using(package) if re.search(upstream["code_source"], n)),
            source if re.search(upstream["code_source"], source[0]) else None,
        )
        if code_source is None:
            fail(f"{package} is built from {source[0]}, and names no source of {upstream['id']} in Built-Using")
        sources = [{"name": n, "version": v} for n, v in dict.fromkeys([source, code_source])]

        path = copyright_file(package)
        text = path.read_text(errors="replace")
        statements, notice_of_terms = terms(path, text, upstream["terms"])
        expression = [upstream["terms"]["licence"]]
        portions = []
        for portion in upstream["portions"]:
            found = sorted(members & set(portion["members"]))
            if not found:
                continue
            portion_statements, notice = terms(path, text, portion)
            statements += [s for s in portion_statements if s not in statements]
            expression.append(portion["licence"])
            portions.append({"what": portion["what"], "linked": found, "licence": portion["licence"]})
            licence_texts.setdefault(portion["licence"], (package, notice))
        for licence in expression:
            for part in re.split(r"\s+WITH\s+|\s+AND\s+", licence):
                licence_ids.add(part)
                known = data["licences"][part]
                if part not in licence_texts and "section" in known:
                    licence_text = section(text, *known["section"], inclusive=True)
                    if licence_text is None:
                        fail(f"{path} does not hold the text of {part}")
                    licence_texts[part] = (package, licence_text)
                if part not in licence_texts and "file" not in known:
                    licence_texts[part] = (package, notice_of_terms)

        components.append(
            {
                "package": package,
                "version": version,
                "architecture": field(package, "Architecture"),
                "summary": field(package, "binary:Summary"),
                "files": names,
                "upstream": upstream["id"],
                "name": upstream["name"],
                "homepage": upstream["homepage"],
                "sources": sources,
                "code_source": {"name": code_source[0], "version": code_source[1]},
                "licence": " AND ".join(expression),
                "copyright": statements,
                "portions": portions,
                "source_required": upstream["source"] == "required",
            }
        )

    licences = []
    for licence in sorted(licence_ids):
        known = data["licences"][licence]
        if "file" in known:
            given_by, text = None, Path(known["file"]).read_text()
        else:
            given_by, text = licence_texts[licence]
        licences.append({"id": licence, "name": known["name"], "given_by": given_by, "text": text.strip("\n")})
    result = {"components": components, "licences": licences, "source_offers": data["sources"]}
    write_atomically(output, json.dumps(result, indent=2, sort_keys=True) + "\n")


def built_using_value(components):
    sources = {(s["name"], s["version"]) for c in components["components"] for s in c["sources"]}
    return ", ".join(f"{name} (= {version})" for name, version in sorted(sources))


def licence_value(components):
    # The terms of the whole, each once: the project's, then those of the
    # code linked in.
    terms = [PROJECT_LICENCE]
    for component in components["components"]:
        for term in component["licence"].split(" AND "):
            if term not in terms:
                terms.append(term)
    return " AND ".join(terms)


def main(argv):
    crlf = argv[:1] == ["--crlf"]
    programs = argv[1:] if crlf else argv
    if not programs or len(programs) % 4:
        sys.exit("usage: components.py [--crlf] MAP COMPONENTS NOTICES PROGRAM_NAME...")
    for start in range(0, len(programs), 4):
        map_path, output, notices_path, program = programs[start:start + 4]
        scan(map_path, output)
        notices.write(load_json(output), notices_path, program, crlf)


if __name__ == "__main__":
    main(sys.argv[1:])
