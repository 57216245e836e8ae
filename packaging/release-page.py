#!/usr/bin/env python3
"""Writes index.html, the download page of a release folder, from the
folder's own files and the release's facts: what the program is, with the
README's sample report; the version, date and commit; a recommended
download for the visitor's platform, picked by a small script; every file
at the top of the folder, linked, with its size, SHA-256 and purpose,
grouped by platform; how to install it from each channel and how to
verify it; and this version's changelog. It asks nothing of any other
origin, and the same folder and facts give the same bytes.

    SOURCE_DATE_EPOCH=SECONDS release-page.py RELEASE_DIR README NOTES COMMIT
        [--fingerprint FPR]... [--contact CONTACT] [--not-for-publication REASON]...

FPR is the fingerprint of a key that signs the release: two during a
change of key.

It is written before SHA256SUMS, which lists it; the page links
SHA256SUMS and its signature, whose own checksums it cannot give.
"""
import argparse
import html
import os
import re
import sys
import time
from pathlib import Path

# The shared readers, imported without leaving compiled files in the tree.
sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parent))
from debian import platforms, sha256, write_atomically  # noqa: E402

PURPOSES = [
    (r"\.cdx\.json$", "SBOM, CycloneDX 1.6"),
    (r"\.spdx\.json$", "SBOM, SPDX 2.3"),
    (r"\.buildinfo$", "build record (deb-buildinfo)"),
    (r"\.exe\.sig$", "the exe's Authenticode signature, alone"),
    (r"^random-report-archive-keyring_.*\.deb$", "Debian package of the apt repository's key"),
    (r"^random-report-archive-keyring\.gpg$", "the release key (OpenPGP)"),
    (r"\.deb$", "Debian package"),
    (r"\.zip$", "zip of the exe, for Windows"),
    (r"^random-report-[0-9.]+\.tar\.gz$", "source tarball"),
    (r"\.tar\.gz$", "tar.gz of the static program"),
    (r"\.dsc$|\.orig\.tar\.|\.debian\.tar\.", "Debian source package of a library linked in"),
    (r"^random-report\.sources$", "apt's source entry for the repository"),
    (r"^random-report\.json$", "Scoop manifest"),
    (r"^verify-release$", "checks downloaded files against the signed SHA256SUMS"),
    (r"^RELEASE-NOTES\.md$", "release notes"),
    (r"^MISSING-SOURCES\.txt$", "the sources this release lacks"),
    (r"^SHA256SUMS$", "the SHA-256 of every file"),
    (r"^SHA256SUMS\.asc$", "OpenPGP signature of SHA256SUMS"),
    (r"^apt/$", "the apt repository"),
    (r"^winget/$", "winget manifests"),
]

STYLE = """
body { font-family: system-ui, sans-serif; line-height: 1.5; margin: 0 auto; max-width: 72rem; padding: 1rem; color: #1a1a1a; background: #fff; }
pre { background: #f3f3f3; padding: 0.75rem; overflow-x: auto; }
code, pre, td.sha256 { font-family: ui-monospace, monospace; }
table { border-collapse: collapse; width: 100%; margin-bottom: 1.5rem; }
caption { text-align: left; font-weight: bold; padding: 0.25rem 0; }
th, td { border-bottom: 1px solid #ccc; padding: 0.3rem 0.5rem; text-align: left; vertical-align: top; }
td.size { text-align: right; white-space: nowrap; }
td.sha256 { word-break: break-all; font-size: 0.8rem; }
.warning { border: 3px solid #a00; background: #fee; color: #600; padding: 0.75rem; font-size: 1.2rem; }
#recommended { border: 2px solid #064; padding: 0.75rem; }
a { color: #0645ad; }
p code { overflow-wrap: anywhere; }
.table-wrap { overflow-x: auto; }
"""

SCRIPT = """
(function () {
  var section = document.getElementById("recommended");
  var agent = navigator.userAgent;
  var platform = (navigator.userAgentData && navigator.userAgentData.platform) || navigator.platform || "";
  var choice = null;
  if (/Windows/i.test(platform) || /Windows/i.test(agent)) {
    choice = "windows";
  } else if (/Linux/i.test(platform + " " + agent) && !/Android/i.test(agent)) {
    if (/aarch64|arm64|armv8/i.test(platform + " " + agent)) {
      choice = "linux-aarch64";
    } else if (/x86_64|amd64|x64/i.test(platform + " " + agent)) {
      choice = "linux-x86_64";
    }
  }
  if (!choice) {
    return;
  }
  var template = document.getElementById("recommend-" + choice);
  if (!template) {
    return;
  }
  section.appendChild(template.content.cloneNode(true));
  section.hidden = false;
})();
"""


def purpose_of(name):
    return next((text for pattern, text in PURPOSES if re.search(pattern, name)), "")


def readme_parts(readme):
    text = readme.read_text(encoding="utf-8")
    paragraphs = text.split("\n\n")
    summary = " ".join(paragraphs[1].split())
    sample = re.search(r"```text\n(.*?)```", text, re.S).group(1)
    return summary, sample


def record_fields(record):
    """The one-line fields of a build record, or none where there is none."""
    if not record.exists():
        return {}
    return dict(line.split(": ", 1) for line in record.read_text().splitlines() if ": " in line and line[0] != " ")


def platform_groups(folder):
    """Each platform's files, in name order, under its caption: a platform
    is a tar.gz or zip of a program; the Debian package of the same
    architecture, named in the archive's build record, goes with it, and
    the caption says what it runs on, as the platform table has it for the
    triplet that the record names."""
    runs_on = {row["triplet"]: row["runs_on"] for row in platforms()}
    # The page itself is not listed; SHA256SUMS and its signature, made
    # after it, are listed last whether or not they are there yet.
    later = ("index.html", "SHA256SUMS", "SHA256SUMS.asc")
    files = sorted(p.name for p in folder.iterdir() if p.is_file() and p.name not in later)
    groups, captions, placed = {}, {}, set()
    for name in files:
        match = re.fullmatch(r"random-report-[0-9][^-]*-(.+)\.(tar\.gz|zip)", name)
        if not match:
            continue
        platform = match.group(1).replace("-", " ")
        stem = name.removesuffix(".tar.gz").removesuffix(".zip")
        members = [f for f in files if f == name or f.startswith(f"{name}.") or f.startswith(f"{stem}.")]
        record = record_fields(folder / f"{stem}.buildinfo")
        arch = record.get("Architecture", "")
        if arch:
            members += [f for f in files if re.match(rf"random-report_[^_]+_{re.escape(arch)}\.", f)]
        groups[platform] = sorted(set(members))
        if record.get("X-Host") in runs_on:
            captions[platform] = f"{platform}: for {runs_on[record['X-Host']]}"
        placed.update(members)
    others = [f for f in files if f not in placed]
    return groups, captions, others


def row(folder, name):
    path = folder / name
    if name.endswith("/"):
        size, digest = "", ""
    elif name.startswith("SHA256SUMS"):
        size, digest = "", "(made after this page)"
    else:
        size, digest = f"{path.stat().st_size:,} bytes", sha256(path.read_bytes())
    cells = [
        f'<td><a href="{html.escape(name)}">{html.escape(name)}</a></td>',
        f'<td class="size">{size}</td>',
        f'<td class="sha256">{digest}</td>',
        f"<td>{html.escape(purpose_of(name))}</td>",
    ]
    return f'<tr data-file="{html.escape(name)}">{"".join(cells)}</tr>'


def table(folder, caption, names):
    head = '<tr><th scope="col">file</th><th scope="col">size</th><th scope="col">SHA-256</th><th scope="col">what it is</th></tr>'
    rows = "\n".join(row(folder, name) for name in names)
    return (f'<div class="table-wrap"><table>\n<caption>{html.escape(caption)}</caption>\n'
            f"<thead>{head}</thead>\n<tbody>\n{rows}\n</tbody>\n</table></div>")


def pre(text):
    # The report's lines end in a space, kept as a character reference so
    # that the page's source has no trailing white space.
    lines = [re.sub(r" +$", lambda m: "&#32;" * len(m.group()), html.escape(line))
             for line in text.strip("\n").splitlines()]
    return "<pre><code>" + "\n".join(lines) + "</code></pre>"


def markdown_list(notes):
    """The changelog section: ### headings and - items, as HTML."""
    out, items = [], []

    def close():
        if items:
            out.append("<ul>" + "".join(f"<li>{html.escape(item)}</li>" for item in items) + "</ul>")
            items.clear()

    for line in notes.splitlines():
        if line.startswith("### "):
            close()
            out.append(f"<h3>{html.escape(line[4:])}</h3>")
        elif line.startswith("- "):
            items.append(line[2:].strip())
        elif line.startswith("  ") and items:
            items[-1] += " " + line.strip()
        elif line.strip():
            close()
            out.append(f"<p>{html.escape(line.strip())}</p>")
    close()
    return "\n".join(out)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("release_dir")
    parser.add_argument("readme")
    parser.add_argument("notes")
    parser.add_argument("commit")
    parser.add_argument("--fingerprint", action="append", default=[])
    parser.add_argument("--contact", default="")
    parser.add_argument("--not-for-publication", action="append", default=[])
    args = parser.parse_args()
    folder = Path(args.release_dir)
    version = folder.name.removeprefix("random-report-")
    date = time.strftime("%Y-%m-%d", time.gmtime(int(os.environ["SOURCE_DATE_EPOCH"])))
    summary, sample = readme_parts(Path(args.readme))
    notes = Path(args.notes).read_text(encoding="utf-8")
    groups, captions, others = platform_groups(folder)
    others += [name + "/" for name in ("apt", "winget") if (folder / name).is_dir()]
    others += ["SHA256SUMS", "SHA256SUMS.asc"]
    zip_name = next((n for names in groups.values() for n in names if n.endswith(".zip")), "")
    tarballs = {p: next((n for n in names if n.endswith(".tar.gz")), "") for p, names in groups.items()}
    keyring_deb = f"random-report-archive-keyring_{version}_all.deb"
    fprs = args.fingerprint
    fpr = fprs[-1] if fprs else ""

    body = []
    if args.not_for_publication:
        reasons = "; ".join(html.escape(reason) for reason in args.not_for_publication)
        body.append(f'<p class="warning" role="alert"><strong>Not for publication.</strong> This release is a trial: {reasons}.</p>')
    body.append(f"<h1>random-report {html.escape(version)}</h1>")
    body.append(f"<p>{html.escape(summary)}</p>")
    body.append(f"<p>Released {date}, from commit <code>{html.escape(args.commit)}</code>.</p>")

    apt = pre(f"""sudo apt install ./{keyring_deb}
sudo cp random-report.sources /etc/apt/sources.list.d/
sudo apt update
sudo apt install random-report""")
    winget = pre(f"winget install --manifest winget\\manifests\\r\\RandomReport\\RandomReport\\{version}")
    scoop = pre("scoop install .\\random-report.json")

    def tarball_commands(name):
        top = name.removesuffix(".tar.gz")
        return pre(f"tar -xzf {name}\n{top}/bin/random-report")

    recommend = {
        "windows": f"<h2>Recommended for this computer: Windows</h2><p>Download <a href=\"{zip_name}\">{zip_name}</a>, or install it with winget or Scoop:</p>{winget}{scoop}",
    }
    for platform, key in (("Linux x86_64", "linux-x86_64"), ("Linux aarch64", "linux-aarch64")):
        if tarballs.get(platform):
            recommend[key] = (f"<h2>Recommended for this computer: {platform}</h2><p>On Debian, Ubuntu or Raspberry Pi OS, install from the apt repository:</p>"
                              f"{apt}<p>Or download <a href=\"{tarballs[platform]}\">{tarballs[platform]}</a>:</p>"
                              f"{tarball_commands(tarballs[platform])}")
    body.append('<section id="recommended" hidden aria-label="Recommended for your system"></section>')
    for key, content in recommend.items():
        body.append(f'<template id="recommend-{key}">{content}</template>')
    body.append("<p>A report looks like this (shortened):</p>")
    body.append(pre(sample))

    body.append("<h2>Install</h2>")
    body.append(f"<h3>Debian, Ubuntu, Raspberry Pi OS: apt</h3><p>Download <a href=\"{keyring_deb}\">{keyring_deb}</a> and "
                f"<a href=\"random-report.sources\">random-report.sources</a>, verify them (below), then:</p>{apt}"
                "<p><code>sudo apt upgrade</code> then brings each later release.</p>")
    body.append(f"<h3>Windows: winget or Scoop</h3><p>Download the <a href=\"winget/\">winget</a> folder or "
                f"<a href=\"random-report.json\">random-report.json</a>, then:</p>{winget}{scoop}")
    body.append("<h3>Linux: a tar.gz</h3><p>Each holds the static program, its manual and its notices:</p>"
                f"{tarball_commands(tarballs.get('Linux x86_64', 'random-report-VERSION-Linux-x86_64.tar.gz'))}")
    source = f"random-report-{version}.tar.gz"
    body.append(f"<h3>From the source</h3><p>Unpack <a href=\"{source}\">{source}</a>, then:</p>"
                + pre(f"cd random-report-{version}\ncmake --workflow --preset release\nbuild/release/random-report"))

    body.append("<h2>Verify</h2>")
    if len(fprs) == 1:
        body.append(f"<p>The release key's fingerprint is <code>{html.escape(fpr)}</code>.</p>")
    elif fprs:
        keys = " and ".join(f"<code>{html.escape(f)}</code>" for f in fprs)
        body.append(f"<p>The release is signed by two keys, as the key changes: {keys}. "
                    "The second signs the releases to come.</p>")
    body.append("<p>On Linux, with the files you downloaded, <a href=\"SHA256SUMS\">SHA256SUMS</a>, "
                "<a href=\"SHA256SUMS.asc\">SHA256SUMS.asc</a>, "
                "<a href=\"random-report-archive-keyring.gpg\">random-report-archive-keyring.gpg</a> and "
                "<a href=\"verify-release\">verify-release</a> in one folder:</p>"
                + pre(f"sh verify-release {fpr or 'FINGERPRINT'}")
                + "<p>It checks the signature of SHA256SUMS with that key, then every file, and says plainly whether all is well. By hand:</p>"
                + pre("gpg --verify SHA256SUMS.asc SHA256SUMS\nsha256sum -c --ignore-missing SHA256SUMS")
                + "<p>On Windows, in PowerShell:</p>"
                + pre(f"Get-FileHash {zip_name or 'FILE'}\nGet-AuthenticodeSignature random-report.exe"))

    body.append("<h2>Every file</h2>")
    for platform, names in groups.items():
        body.append(table(folder, captions.get(platform, platform), names))
    body.append(table(folder, "The whole release", others))

    body.append(f"<h2>What {html.escape(version)} brings</h2>")
    body.append(markdown_list(notes))
    if args.contact:
        body.append(f"<p>Maintained by {html.escape(args.contact)}.</p>")

    page = f"""<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<link rel="icon" href="data:,">
<title>random-report {html.escape(version)}: download</title>
<style>{STYLE}</style>
</head>
<body>
<main>
{chr(10).join(body)}
</main>
<script>{SCRIPT}</script>
</body>
</html>
"""
    write_atomically(folder / "index.html", page)


if __name__ == "__main__":
    main()
