#!/usr/bin/env python3
"""Writes index.html, the download page of a release, from the release's
model (release.json) and the sources it is of: what the program is, with
the README's sample report; the version, date and commit; a recommended
download for the visitor's platform, for every platform the release is
built for, picked by a small script from the machines the platform table
names; every file at the top of the folder, linked, with its size, SHA-256
and what it is, grouped by platform; how to install it from each channel
and how to verify it; and this version's changelog. It asks nothing of
any other origin, and the same model and sources give the same bytes. The
page is the Jinja2 template download-page.html beside this file; this
works out what it shows.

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

import jinja2

# The shared readers, imported without leaving compiled files in the tree.
sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parent))
import oci  # noqa: E402
import windows_installer  # noqa: E402
from release_kit import ARCHIVE_PURPOSES, KINDS, LATER_KINDS, MINISIGN_SIGNATURES, changelog_blocks, lacking_signatures, release_and_notes, write_atomically  # noqa: E402

HERE = Path(__file__).resolve().parent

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
    """A file's cells: its path, size, SHA-256 and what it is."""
    if entry.get("folder"):
        size, digest = "", ""
    elif entry["kind"] in LATER_KINDS:
        size, digest = "", "(made after this page)"
    else:
        size, digest = f"{entry['size']:,} bytes", entry["sha256"]
    return {"path": entry["path"], "size": size, "digest": digest, "purpose": purpose_of(entry)}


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

    for kind, value in changelog_blocks(notes.splitlines()):
        if kind == "heading":
            close()
            out.append(f"<h3>{html.escape(value)}</h3>")
        elif kind == "item":
            items.append(" ".join(value))
        elif kind == "text":
            close()
            out.append(f"<p>{html.escape(value)}</p>")
    close()
    return "\n".join(out)


def page(release, source_dir, notes):
    """The page, as text, of the release whose model is RELEASE; NOTES is
    this version's section of the changelog."""
    version = release["version"]
    summary, sample = readme_parts(source_dir)
    rows = rows_of(release)

    def of_kind(kind, platform=None):
        return [entry for entry in rows if entry["kind"] == kind and (platform is None or entry["platform"] == platform)]

    zips = [entry["path"] for entry in of_kind("archive") if entry.get("format") == "ZIP"]
    layout = next((entry["path"] for entry in of_kind("in-toto-layout")), "")
    keyring_debs = [entry["path"] for entry in of_kind("keyring-package")]
    keyring_deb = keyring_debs[0] if keyring_debs else f"random-report-archive-keyring_{version}_all.deb"
    # What each channel lacks in this release, each with the setting that
    # brings it: a channel that lacks nothing is offered, one that lacks
    # something says so, and one whose files were not built is left out.
    def lacks(*reasons):
        return [reason for reason, lacking in reasons if lacking]

    unsigned = "it is not signed (RANDOM_REPORT_SIGNING_KEY)"
    apt_lacks = lacks((unsigned, not keyring_debs),
                      ("it names no address for it (RANDOM_REPORT_APT_URL)", not of_kind("apt-source-entry")))
    rpm_lacks = lacks((unsigned, not release["fingerprints"]),
                      ("it names no address for it (RANDOM_REPORT_RPM_URL)", not release.get("rpm_url")))
    windows_manifests = bool(of_kind("winget-manifest"))
    exe_signed = bool(of_kind("authenticode-signature"))
    fprs = release["fingerprints"]
    fpr = fprs[-1] if fprs else ""
    source = f"random-report-{version}.tar.gz"
    minisign_keys = release.get("minisign_keys", [])
    installers = [entry["path"] for entry in of_kind("windows-installer")]
    windows_files = " ".join(zips[:1] + installers) if zips else "FILE"

    # Where the release's URL is known, each block fetches first what it
    # needs, for a visitor who starts with an empty folder.
    folder_url = f"{release['release_url'].rstrip('/')}/random-report-{version}" if release["release_url"] else ""

    def fetch(*names):
        return f"curl -fsSL --remote-name-all {' '.join(f'{folder_url}/{name}' for name in names)}\n" if folder_url else ""

    # dnf5 (Fedora 41 and later), dnf4 (RHEL 8 to 10, older Fedora) and
    # zypper each add the repository from its .repo file; zypper takes the
    # keys that rpm holds: the release's, imported first.
    repo_file = f"{folder_url}/random-report.repo" if folder_url else "random-report.repo"
    rpm_keys = [f"{release['rpm_url']}keys/{f}.asc" for f in fprs] if release.get("rpm_url") else []
    rpm_fingerprints = " or ".join(f"<code>{html.escape(f)}</code>" for f in fprs)

    images = [entry["path"] for entry in of_kind("oci-image")]
    image_commands = oci.user_commands(release, images[0]) if images else ([], [])

    def tarball_commands(name):
        return pre(f"tar -xzf {name}\n{name.removesuffix('.tar.gz')}/bin/random-report")

    # A recommendation for each platform, shown to the machines it names.
    recommended, machines, tarballs = [], [], []
    for platform in release["platforms"]:
        preset = platform["preset"]
        archives = [entry["path"] for entry in of_kind("archive", preset)]
        if not archives:
            continue
        machines.append([preset, platform["machines"]])
        windows = platform["system"] == "Windows"
        if not windows:
            tarballs.append(archives[0])
        recommended.append({"preset": preset, "name": platform_name(platform), "archive": archives[0], "windows": windows,
                            "apt": not apt_lacks and bool(of_kind("debian-package", preset)),
                            "rpm": not rpm_lacks and bool(of_kind("rpm-package", preset)),
                            "commands": "" if windows else tarball_commands(archives[0])})

    # The tables of every file: each platform's, then the release's own,
    # its folders and the files made after the page last.
    by_name = lambda entry: entry["path"].encode()  # noqa: E731
    tables = []
    for platform in release["platforms"]:
        entries = sorted((entry for entry in rows if entry["platform"] == platform["preset"]), key=by_name)
        if entries:
            tables.append((f"{platform_name(platform)}: for {platform['runs_on']}", [row(entry) for entry in entries]))
    others = sorted((entry for entry in rows if entry["platform"] is None and not entry.get("folder")
                     and entry["kind"] not in LATER_KINDS), key=by_name)
    others += [entry for entry in rows if entry.get("folder")]
    others += [entry for entry in rows if entry["kind"] in LATER_KINDS]
    tables.append(("The whole release", [row(entry) for entry in others]))

    environment = jinja2.Environment(loader=jinja2.FileSystemLoader(HERE), trim_blocks=True, lstrip_blocks=True,
                                     keep_trailing_newline=True, undefined=jinja2.StrictUndefined)
    environment.filters.update(h=html.escape, code=lambda text: f"<code>{text}</code>")
    minisign_signature = "SHA256SUMS.next.minisig" if len(minisign_keys) > 1 else "SHA256SUMS.minisig"
    windows_check = f"Get-FileHash {windows_files}"
    if exe_signed:
        windows_check += "\nGet-AuthenticodeSignature random-report.exe"
        windows_check += "".join(f"\nGet-AuthenticodeSignature {installer}" for installer in installers)
    # One command, its lines joined by &&: pasted into a terminal, it stops
    # at the first check that fails, which says what failed, so that no
    # later line can say that anything is good.
    if fprs:
        verify = pre(" &&\n".join(filter(None, [
            fetch("SHA256SUMS", "SHA256SUMS.asc", "random-report-archive-keyring.gpg", "verify-release",
                  source).rstrip("\n"),
            f"{{ gpg --show-keys --with-colons random-report-archive-keyring.gpg | grep -q '^fpr:*{fpr}:$' || "
            f"{{ echo 'random-report-archive-keyring.gpg is not the release key {fpr}' >&2; false; }}; }}",
            "gpgv --keyring ./random-report-archive-keyring.gpg SHA256SUMS.asc SHA256SUMS",
            "sha256sum -c --ignore-missing SHA256SUMS",
            f"sh verify-release {fpr} {source}"])), run="verify")
    else:
        verify = pre(" &&\n".join(filter(None, [fetch("SHA256SUMS", source).rstrip("\n"),
                                                  "sha256sum -c --ignore-missing SHA256SUMS"])))
    return environment.get_template("download-page.html").render(
        version=version, summary=summary, commit=release["commit"], reasons=release["not_for_publication"],
        date=time.strftime("%Y-%m-%d", time.gmtime(release["source_date_epoch"])), sample=pre(sample),
        recommended=recommended, machines=json.dumps(machines).replace("</", "<\\/"), keyring_deb=keyring_deb,
        apt_fetch=pre(fetch(keyring_deb, "random-report.sources").rstrip("\n")) if folder_url else "",
        apt=pre(f"""sudo apt install ./{keyring_deb}
sudo cp random-report.sources /etc/apt/sources.list.d/
sudo apt update
sudo apt install random-report"""),
        dnf=pre(f"sudo dnf config-manager addrepo --from-repofile={repo_file}\nsudo dnf install random-report"),
        dnf4=pre(f"sudo dnf config-manager --add-repo {repo_file}\nsudo dnf install random-report"),
        zypper=pre("".join(f"sudo rpm --import {key}\n" for key in rpm_keys)
                   + f"sudo zypper addrepo {repo_file}\nsudo zypper install random-report"),
        rpm_trust=(f"<p>dnf asks whether to trust the release key, showing its fingerprint, which must be "
                   f"{rpm_fingerprints}; zypper trusts the key that <code>rpm --import</code> takes from the "
                   "release's <code>rpm/keys/</code>, where each key's file is named by its fingerprint.</p>"),
        apt_lacks=apt_lacks, rpm_lacks=rpm_lacks, has_rpms=bool(of_kind("rpm-package")),
        has_debian_packages=bool(of_kind("debian-package")), zips=zips, windows_manifests=windows_manifests,
        exe_signed=exe_signed, has_keyring_package=bool(keyring_debs), installers=installers,
        msiexec=pre(windows_installer.silent_install(installers[0])) if installers else "",
        winget=pre(f"winget install --manifest winget\\manifests\\r\\RandomReport\\RandomReport\\{version}"),
        scoop=pre("scoop install .\\random-report.json"),
        tarball_commands=tarball_commands(tarballs[0]) if tarballs else "",
        images=images, index_digest=release.get("oci_index", ""), registry=release.get("image", ""),
        container=pre("\n".join(image_commands[0])), container_copy=pre("\n".join(image_commands[1])),
        source=source, source_commands=pre(f"cd random-report-{version}\ncmake --workflow --preset release\n"
                                           "build/release/random-report"),
        fingerprints=fprs, fingerprint=fpr, fetching=bool(folder_url), folder_url=folder_url,
        layout=layout, build_link=next((entry["path"] for entry in of_kind("in-toto-link")), ""),
        rebuilders=release.get("rebuilders", []), rebuilds_required=release.get("rebuilds_required", 0),
        intoto_verify=pre(f"in-toto-verify --layout {layout} --gpg {fpr} --link-dir ."),
        verify=verify, minisign_keys=minisign_keys, lacking=lacking_signatures(release),
        windows_verify=pre(fetch("SHA256SUMS", *MINISIGN_SIGNATURES[:len(minisign_keys)], windows_files)
                           .replace("curl -fsSL", "curl.exe -fsSL")
                           + f"scoop install minisign\nminisign -Vm SHA256SUMS -x {minisign_signature} -P {minisign_keys[-1]}\n"
                           + windows_check)
        if minisign_keys else pre(windows_check),
        tables=tables, notes=markdown_list(notes), maintainer=release["maintainer"])


def main(argv):
    if len(argv) != 3:
        sys.exit("usage: download_page.py RELEASE_DIR SOURCE_DIR OUTPUT")
    release, notes = release_and_notes(argv[0], argv[1])
    write_atomically(argv[2], page(release, argv[1], notes))


if __name__ == "__main__":
    main(sys.argv[1:])
