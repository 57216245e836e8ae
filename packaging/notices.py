"""The third-party notices of a program, written from its components file
(components.py): a short entry for each library linked in, then the full
text of each licence named, once each."""
import textwrap
import unicodedata

from release_kit import write_atomically

RULE = "=" * 78
THIN = "-" * 78


def wrapped(text, hanging=""):
    return textwrap.fill(text, width=76, subsequent_indent=hanging, break_on_hyphens=False)


def dsc_name(source):
    version = source["version"].split(":", 1)[-1]
    return f"{source['name']}_{version}.dsc"


def notices(components, program):
    lines = [
        f"Third-party code in {program}",
        "",
        wrapped(
            f"{program} carries code of the libraries below, linked into it when it was "
            "built. Each entry names the library, the Debian package it came from, the "
            "Debian source package of its code, its licence as an SPDX expression and its "
            "copyright lines, and says whether its licence asks for its source to go with "
            "the program. The full text of each licence follows the entries, once each."
        ),
    ]
    offers = components["source_offers"]
    for component in components["components"]:
        code = component["code_source"]
        own = component["sources"][0]
        offer = offers["required" if component["source_required"] else "not-required"]
        lines += [
            "",
            RULE,
            f"{component['name']} ({code['name']} {code['version']})",
            "",
            f"Debian package:  {component['package']} {component['version']} ({component['architecture']})",
        ]
        if own != code:
            lines.append(f"                 built from {own['name']} {own['version']}")
        lines += [
            f"Its code:        the Debian source package {code['name']} {code['version']}",
            f"Files linked in: {' '.join(component['files'])}",
            f"Licence:         {component['licence']}",
            f"Home page:       {component['homepage']}",
            "",
            *(wrapped(line, hanging="  ") for line in component["copyright"]),
        ]
        for portion in component["portions"]:
            lines += [
                "",
                wrapped(
                    f"Of it, {' and '.join(portion['linked'])}, {portion['what']}, are under "
                    f"{portion['licence']}; its notice is below, with the licences."
                ),
            ]
        lines += ["", wrapped(offer.format(source=code["name"], version=code["version"], dsc=dsc_name(code)))]
    lines += ["", RULE, "The licences", RULE]
    for licence in components["licences"]:
        heading = [f"{licence['id']}: {licence['name']}"]
        if licence["given_by"]:
            heading.append(f"as the copyright file of {licence['given_by']} gives it")
        lines += ["", THIN, *heading, THIN, "", licence["text"]]
    return "\n".join(lines) + "\n"


# Characters that a decomposition leaves outside ASCII, as near as ASCII
# spells them.
NEAREST = {"\u2018": "'", "\u2019": "'", "\u201c": '"', "\u201d": '"', "\u2013": "-", "\u2014": "-", "\u00a9": "(C)"}


def ascii(text):
    text = "".join(NEAREST.get(c, c) for c in text)
    text = unicodedata.normalize("NFKD", text)
    return "".join(c if ord(c) < 128 else "?" for c in text if not unicodedata.combining(c))


def write(components, output, program, crlf=False):
    """Writes OUTPUT, the notices of PROGRAM from its COMPONENTS; CRLF, for
    Windows: in ASCII, lines ending in CR LF."""
    text = notices(components, program)
    if crlf:
        write_atomically(output, ascii(text).replace("\n", "\r\n").encode("ascii"))
    else:
        write_atomically(output, text)
