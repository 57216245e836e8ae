#!/usr/bin/env python3
"""Writes index.html, the download page of a release, from the release's
model (release.json) and the sources it is of: what the program is, with
the README's sample report; the version, date and commit; a recommended
download for the visitor's platform, for every platform the release is
built for, picked by a small script from the machines the platform table
names; every file at the top of the folder, linked, with its size, SHA-256
and what it is, grouped by platform; how to install it from each channel
and how to verify it; and this version's changelog. It asks nothing of
any other origin, and the same model and sources give the same bytes.

    download_page.py RELEASE_DIR SOURCE_DIR OUTPUT

scripts/release.py calls page() as it makes the release, before the model
is written; the program makes the page again from a release folder's
model and the sources it is of (its README.md and CHANGELOG.md), for the
checks. The model, SHA256SUMS and its signature, made after the page, are
linked without their checksums.
"""
import html
import json
import re
import sys
import time
from pathlib import Path

# The shared readers, imported without leaving compiled files in the tree.
sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parent))
from release_kit import ARCHIVE_PURPOSES, KINDS, LATER_KINDS, MINISIGN_SIGNATURES, release_and_notes, write_atomically  # noqa: E402

STYLE = """
body { font-family: system-ui, sans-serif; line-height: 1.5; margin: 0 auto; max-width: 72rem; padding: 1rem; color: #1a1a1a; background: #fff; }
pre { background: #f3f3f3; padding: 0.75rem; white-space: pre-wrap; overflow-wrap: anywhere; }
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
  if (/Android/i.test(agent)) {
    return;
  }
  // Each platform's machines, as uname -m or navigator.platform names them.
  var machines = MACHINES;
  var pick = function (text) {
    var words = text.split(/[\\s;()]+/);
    for (var i = 0; i < machines.length; i++) {
      for (var j = 0; j < machines[i][1].length; j++) {
        if (words.indexOf(machines[i][1][j]) >= 0) {
          return machines[i][0];
        }
      }
    }
    return null;
  };
  // navigator.platform names the machine; a browser's user agent may name
  // another, or none.
  var choice = pick(navigator.platform || "") || pick(agent);
  var template = choice && document.getElementById("recommend-" + choice);
  if (!template) {
    return;
  }
  section.appendChild(template.content.cloneNode(true));
  section.hidden = false;
})();
"""


def purpose_of(entry):
    if entry["kind"] == "archive":
        return ARCHIVE_PURPOSES.get(entry.get("format"), "")
    return KINDS.get(entry["kind"], "")


def readme_parts(source_dir):
    text = Path(source_dir, "README.md").read_text(encoding="utf-8")
    paragraphs = text.split("\n\n")
    summary = " ".join(paragraphs[1].split())
    sample = re.search(r"```text\n(.*?)```", text, re.S).group(1)
    return summary, sample


def rows_of(release):
    """The rows of the page's tables: each file at the top of the folder,
    and each folder once, under its first file's kind; the page itself is
    not listed."""
    rows, folders = [], set()
    for entry in release["files"]:
        if entry["kind"] == "download-page":
            continue
        top = entry["path"].split("/", 1)
        if len(top) == 2:
            if top[0] in folders:
                continue
            folders.add(top[0])
            entry = {"path": f"{top[0]}/", "kind": entry["kind"], "platform": entry["platform"], "folder": True}
        rows.append(entry)
    return rows


def platform_name(platform):
    return f"{platform['system']} {platform['processor']}"


def row(entry):
    name = entry["path"]
    if entry.get("folder"):
        size, digest = "", ""
    elif entry["kind"] in LATER_KINDS:
        size, digest = "", "(made after this page)"
    else:
        size, digest = f"{entry['size']:,} bytes", entry["sha256"]
    cells = [
        f'<td><a href="{html.escape(name)}">{html.escape(name)}</a></td>',
        f'<td class="size">{size}</td>',
        f'<td class="sha256">{digest}</td>',
        f"<td>{html.escape(purpose_of(entry))}</td>",
    ]
    return f'<tr data-file="{html.escape(name)}">{"".join(cells)}</tr>'


def table(caption, entries):
    head = '<tr><th scope="col">file</th><th scope="col">size</th><th scope="col">SHA-256</th><th scope="col">what it is</th></tr>'
    rows = "\n".join(row(entry) for entry in entries)
    return (f'<div class="table-wrap"><table>\n<caption>{html.escape(caption)}</caption>\n'
            f"<thead>{head}</thead>\n<tbody>\n{rows}\n</tbody>\n</table></div>")


def pre(text, run=None):
    """A block of commands or output; RUN names one that the page's check
    runs as it stands."""
    # The report's lines end in a space, kept as a character reference so
    # that the page's source has no trailing white space.
    lines = [re.sub(r" +$", lambda m: "&#32;" * len(m.group()), html.escape(line))
             for line in text.strip("\n").splitlines()]
    attribute = f' data-run="{run}"' if run else ""
    return f"<pre{attribute}><code>" + "\n".join(lines) + "</code></pre>"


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


def page(release, source_dir, notes):
    """The page, as text, of the release whose model is RELEASE; NOTES is
    this version's section of the changelog."""
    version = release["version"]
    date = time.strftime("%Y-%m-%d", time.gmtime(release["source_date_epoch"]))
    summary, sample = readme_parts(source_dir)
    rows = rows_of(release)

    def of_kind(kind, platform=None):
        return [entry for entry in rows if entry["kind"] == kind and (platform is None or entry["platform"] == platform)]

    zips = [entry["path"] for entry in of_kind("archive") if entry.get("format") == "ZIP"]
    zip_name = zips[0] if zips else ""
    keyring_debs = [entry["path"] for entry in of_kind("keyring-package")]
    keyring_deb = keyring_debs[0] if keyring_debs else f"random-report-archive-keyring_{version}_all.deb"
    fprs = release["fingerprints"]
    fpr = fprs[-1] if fprs else ""
    reasons = release["not_for_publication"]

    body = []
    if reasons:
        text = "; ".join(html.escape(reason) for reason in reasons)
        body.append(f'<p class="warning" role="alert"><strong>Not for publication.</strong> This release is a trial: {text}.</p>')
    body.append(f"<h1>random-report {html.escape(version)}</h1>")
    body.append(f"<p>{html.escape(summary)}</p>")
    body.append(f"<p>Released {date}, from commit <code>{html.escape(release['commit'])}</code>.</p>")

    # Where the release's URL is known, each block fetches first what it
    # needs, for a visitor who starts with an empty folder.
    folder_url = f"{release['release_url'].rstrip('/')}/random-report-{version}" if release["release_url"] else ""

    def fetch(*names):
        return f"curl -fsSL --remote-name-all {' '.join(f'{folder_url}/{name}' for name in names)}\n" if folder_url else ""

    apt = pre(fetch(keyring_deb, "random-report.sources") + f"""sudo apt install ./{keyring_deb}
sudo cp random-report.sources /etc/apt/sources.list.d/
sudo apt update
sudo apt install random-report""")
    # dnf5 (Fedora 41 and later), dnf4 (RHEL 8 to 10, older Fedora) and
    # zypper each add the repository from its .repo file.
    repo_file = f"{folder_url}/random-report.repo" if folder_url else "random-report.repo"
    dnf = pre(f"""sudo dnf config-manager addrepo --from-repofile={repo_file}
sudo dnf install random-report""")
    dnf4 = pre(f"""sudo dnf config-manager --add-repo {repo_file}
sudo dnf install random-report""")
    # zypper takes the keys that rpm holds: the release's, imported first.
    rpm_keys = [f"{release['rpm_url']}keys/{f}.asc" for f in fprs] if release.get("rpm_url") else []
    zypper = pre("".join(f"sudo rpm --import {key}\n" for key in rpm_keys) + f"""sudo zypper addrepo {repo_file}
sudo zypper install random-report""")
    has_rpm_repository = bool(of_kind("rpm-repo-file"))
    rpm_fingerprints = " or ".join(f"<code>{html.escape(f)}</code>" for f in fprs)
    rpm_trust = (f"<p>dnf asks whether to trust the release key, showing its fingerprint, which must be "
                 f"{rpm_fingerprints}; zypper trusts the key that <code>rpm --import</code> takes from the "
                 "release's <code>rpm/keys/</code>, where each key's file is named by its fingerprint.</p>")
    winget = pre(f"winget install --manifest winget\\manifests\\r\\RandomReport\\RandomReport\\{version}")
    scoop = pre("scoop install .\\random-report.json")

    def tarball_commands(name):
        top = name.removesuffix(".tar.gz")
        return pre(f"tar -xzf {name}\n{top}/bin/random-report")

    # A recommendation for each platform, shown to the machines it names.
    recommend, machines, tarballs = {}, [], []
    for platform in release["platforms"]:
        preset, name = platform["preset"], platform_name(platform)
        archives = [entry["path"] for entry in of_kind("archive", preset)]
        if not archives:
            continue
        machines.append([preset, platform["machines"]])
        archive = archives[0]
        if platform["system"] == "Windows":
            recommend[preset] = (f"<h2>Recommended for this computer: {html.escape(name)}</h2><p>Download "
                                 f'<a href="{archive}">{archive}</a>, or install it with winget or Scoop:</p>{winget}{scoop}')
            continue
        tarballs.append(archive)
        content = f"<h2>Recommended for this computer: {html.escape(name)}</h2>"
        if of_kind("debian-package", preset):
            content += f"<p>On Debian, Ubuntu or Raspberry Pi OS, install from the apt repository:</p>{apt}"
        if has_rpm_repository and of_kind("rpm-package", preset):
            content += (f"<p>On Fedora, RHEL and its rebuilds, or Amazon Linux, with dnf:</p>{dnf}"
                        f"<p>or, with dnf4 (RHEL 8 to 10, Amazon Linux 2023):</p>{dnf4}<p>On openSUSE, with zypper:</p>{zypper}{rpm_trust}")
        if content.endswith("</h2>"):
            content += "<p>Download "
        else:
            content += "<p>Or download "
        recommend[preset] = content + f'<a href="{archive}">{archive}</a>:</p>{tarball_commands(archive)}'
    body.append('<section id="recommended" hidden aria-label="Recommended for your system"></section>')
    for preset, content in recommend.items():
        body.append(f'<template id="recommend-{html.escape(preset)}">{content}</template>')
    body.append("<p>A report looks like this (shortened):</p>")
    body.append(pre(sample))

    body.append("<h2>Install</h2>")
    body.append(f"<h3>Debian, Ubuntu, Raspberry Pi OS: apt</h3><p>Download <a href=\"{keyring_deb}\">{keyring_deb}</a> and "
                f"<a href=\"random-report.sources\">random-report.sources</a>, verify them (below), then:</p>{apt}"
                "<p><code>sudo apt upgrade</code> then brings each later release.</p>")
    if has_rpm_repository:
        body.append("<h3>Fedora, RHEL, CentOS Stream, Amazon Linux, openSUSE: dnf or zypper</h3>"
                    "<p>The RPM repository is signed, and so is each package in it. With dnf5 (Fedora 41 and later):</p>"
                    f"{dnf}<p>With dnf4 (RHEL 8 to 10, their rebuilds, Amazon Linux 2023):</p>{dnf4}"
                    f"<p>With zypper (openSUSE):</p>{zypper}{rpm_trust}"
                    "<p><code>sudo dnf upgrade</code> or <code>sudo zypper update</code> then brings each later "
                    "release.</p>")
    body.append(f"<h3>Windows: winget or Scoop</h3><p>Download the <a href=\"winget/\">winget</a> folder or "
                f"<a href=\"random-report.json\">random-report.json</a>, then:</p>{winget}{scoop}")
    body.append("<h3>Linux: a tar.gz</h3><p>Each holds the static program, its manual and its notices:</p>"
                f"{tarball_commands(tarballs[0] if tarballs else 'random-report-VERSION-Linux-x86_64.tar.gz')}")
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
    source = f"random-report-{version}.tar.gz"
    body.append("<p>On Linux, " + ("in an empty folder" if folder_url else "with the files you downloaded in one folder")
                + ": the first lines check the release key, the signature of SHA256SUMS and every file listed "
                "there that is here, <code>verify-release</code> among them, by hand; then "
                "<code>verify-release</code> checks the files you name, saying what it could not check:</p>")
    body.append(pre(fetch("SHA256SUMS", "SHA256SUMS.asc", "random-report-archive-keyring.gpg", "verify-release", source)
                    + f"""gpg --show-keys --with-colons random-report-archive-keyring.gpg | grep -q '^fpr:*{fpr or 'FINGERPRINT'}:$'
gpgv --keyring ./random-report-archive-keyring.gpg SHA256SUMS.asc SHA256SUMS
sha256sum -c --ignore-missing SHA256SUMS
sh verify-release {fpr or 'FINGERPRINT'} {source}""", run="verify"))
    body.append("<p>A <code>verify-release</code> that no one checked proves nothing: whoever could change the "
                "folder could change it. The keyring package installs a copy from the signed apt repository, "
                "<code>/usr/share/random-report-archive-keyring/verify-release</code>.</p>")
    minisign_keys = release.get("minisign_keys", [])
    windows_files = zip_name or "FILE"
    if minisign_keys:
        key = minisign_keys[-1]
        named = " and ".join(f"<code>{html.escape(k)}</code>" for k in minisign_keys)
        if len(minisign_keys) > 1:
            named += " (the second signs the releases to come, in SHA256SUMS.next.minisig)"
        body.append("<p>Without gpg, with minisign (Debian's, Scoop's or winget's), by the release's minisign "
                    f"key {named}: on Linux <code>sh verify-release -p {html.escape(key)}</code>; "
                    "on Windows, in PowerShell:</p>")
        body.append(pre(fetch("SHA256SUMS", *MINISIGN_SIGNATURES[:len(minisign_keys)], windows_files)
                        .replace("curl -fsSL", "curl.exe -fsSL")
                        + f"""scoop install minisign
minisign -Vm SHA256SUMS -x {"SHA256SUMS.next.minisig" if len(minisign_keys) > 1 else "SHA256SUMS.minisig"} -P {key}
Get-FileHash {windows_files}
Get-AuthenticodeSignature random-report.exe"""))
        body.append("<p>or <code>winget install jedisct1.minisign</code> in place of Scoop. The hash "
                    "<code>Get-FileHash</code> prints must be the one SHA256SUMS lists for the file.</p>")
    else:
        body.append("<p>On Windows, in PowerShell:</p>"
                    + pre(f"Get-FileHash {windows_files}\nGet-AuthenticodeSignature random-report.exe"))
    body.append("<p>To report a security flaw, and for the keys that sign what, see "
                "<a href=\"SECURITY.md\">SECURITY.md</a>.</p>")

    body.append("<h2>Every file</h2>")
    by_name = lambda entry: entry["path"].encode()  # noqa: E731
    for platform in release["platforms"]:
        entries = sorted((entry for entry in rows if entry["platform"] == platform["preset"]), key=by_name)
        if entries:
            body.append(table(f"{platform_name(platform)}: for {platform['runs_on']}", entries))
    others = sorted((entry for entry in rows if entry["platform"] is None and not entry.get("folder")
                     and entry["kind"] not in LATER_KINDS), key=by_name)
    others += [entry for entry in rows if entry.get("folder")]
    others += [entry for entry in rows if entry["kind"] in LATER_KINDS]
    body.append(table("The whole release", others))

    body.append(f"<h2>What {html.escape(version)} brings</h2>")
    body.append(markdown_list(notes))
    if release["maintainer"]:
        body.append(f"<p>Maintained by {html.escape(release['maintainer'])}.</p>")

    script = SCRIPT.replace("MACHINES", json.dumps(machines).replace("</", "<\\/"))
    return f"""<!DOCTYPE html>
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
<script>{script}</script>
</body>
</html>
"""


def main(argv):
    if len(argv) != 3:
        sys.exit("usage: download_page.py RELEASE_DIR SOURCE_DIR OUTPUT")
    release, notes = release_and_notes(argv[0], argv[1])
    write_atomically(argv[2], page(release, argv[1], notes))


if __name__ == "__main__":
    main(sys.argv[1:])
