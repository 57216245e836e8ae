#!/usr/bin/python3
"""Makes a release of one commit, dist/random-report-VERSION/, from a clean
clone of it, in one forward pass: the source tarball, each release preset
built and packed, then every later file, made in this process by the
commit's own packaging modules, which it imports once it has cloned the
commit. The release is made beside its folder and put in place whole once
its SHA256SUMS and signatures check; one is made at a time, under the
folder's .release.lock; however it ends, nothing is left of one that did
not end well (packaging/guard.py). Its settings, RANDOM_REPORT_*, are each
checked before anything is built; doc/releasing.md says what each does and
what each file is.

    scripts/release.py [REV]

REV is HEAD unless given; a tag must be vVERSION, with VERSION that of
project() and the newest entry of CHANGELOG.md. It runs under Debian's
python3, whose packages give it PyYAML, Jinja2 and python3-debian
(scripts/install-deps.sh installs them).
"""
import ctypes
import errno
import fcntl
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.dont_write_bytecode = True
# How this program ends, from the checkout it runs from; the rest of the
# packaging from the commit it releases.
sys.path.insert(0, str(ROOT / "packaging"))
import guard  # noqa: E402
from guard import output, run  # noqa: E402

sys.path.pop(0)
# The packaging's modules, the commit's own, once it is cloned (main).
kit = authenticode = download_page = oci = provenance = winget_scoop = repositories = sbom = None

# The release's settings, each read through setting(), which knows no
# other: what each is, what it is when unset, and the section of
# doc/releasing.md that says more. --help prints them.
SETTINGS = {
    "RANDOM_REPORT_SIGNING_KEY": (
        "the OpenPGP key that signs SHA256SUMS, the repositories and the RPMs: its fingerprint, or a key ID or "
        "user ID that names one secret key of gpg's keyring", "unset: the release is unsigned", "Making a release"),
    "RANDOM_REPORT_NEXT_SIGNING_KEY": ("during a change of key, the next key, which signs beside it", "unset",
                                       "The key: rotation and expiry"),
    "RANDOM_REPORT_MINISIGN_KEY": ("a minisign secret key file, which signs SHA256SUMS too",
                                   "unset: no minisign signature", "minisign"),
    "RANDOM_REPORT_MINISIGN_PASSWORD_FILE": ("a file whose first line is that key's password", "unset: no password",
                                             "minisign"),
    "RANDOM_REPORT_NEXT_MINISIGN_KEY": ("during a change of key, the next minisign secret key file", "unset",
                                        "minisign"),
    "RANDOM_REPORT_NEXT_MINISIGN_PASSWORD_FILE": ("a file whose first line is that key's password",
                                                  "unset: no password", "minisign"),
    "RANDOM_REPORT_REBUILDERS": ("a file of the rebuilders' armoured OpenPGP public keys, whom the in-toto layout "
                                 "names", "unset: the layout asks for the build alone", "Rebuilds and provenance"),
    "RANDOM_REPORT_REBUILDS_REQUIRED": ("how many of them must rebuild the release alike", "all of them",
                                        "Rebuilds and provenance"),
    "RANDOM_REPORT_CODESIGN_CERT": ("the Windows exe's code-signing certificate chain, PEM, its own first",
                                    "unset: the exe is unsigned", "Signing"),
    "RANDOM_REPORT_CODESIGN_KEY": ("its key: a PEM file, or a PKCS#11 URI", "unset", "Signing"),
    "RANDOM_REPORT_CODESIGN_PKCS11_MODULE": ("with a PKCS#11 URI, the token's module", "unset", "Signing"),
    "RANDOM_REPORT_CODESIGN_TSA": ("an RFC 3161 time-stamping authority's URL", "unset: no timestamp", "Signing"),
    "RANDOM_REPORT_CODESIGN_SIGNATURE": ("a release's published exe signature, attached in place of signing",
                                         "unset", "Checking the exe against the source"),
    "RANDOM_REPORT_CODESIGN_MSI_SIGNATURE": ("with it, the release's published Windows installer signature",
                                             "unset", "Checking the exe against the source"),
    "RANDOM_REPORT_CODESIGN_CAFILE": ("the authorities that the attached signature must chain to",
                                      "the system's", "Checking the exe against the source"),
    "RANDOM_REPORT_RPM_SIGNATURES": ("a release's folder, whose RPMs' signatures are attached in place of signing",
                                     "unset", "Reproducing a release"),
    "RANDOM_REPORT_MAINTAINER": ("the packages' maintainer, one line 'Name <address>'",
                                 "unset: not for publication", "The maintainer"),
    "RANDOM_REPORT_APT_URL": ("the http or https URL where apt/ is served, which random-report.sources names",
                              "unset: no random-report.sources", "The apt repository"),
    "RANDOM_REPORT_RPM_URL": ("the http or https URL where rpm/ is served, which random-report.repo names",
                              "unset: no random-report.repo", "The RPM repository"),
    "RANDOM_REPORT_RELEASE_URL": ("the http or https URL under which each release's folder is published",
                                  "unset: no winget or Scoop manifests", "winget and Scoop"),
    "RANDOM_REPORT_IMAGE": ("a registry's repository, HOST[:PORT]/PATH, that container users are told to copy the "
                            "image to", "unset: none named", "The container image"),
    "RANDOM_REPORT_MISSING_SOURCES": ("'allow': make the release where the mirror lacks a corresponding source",
                                      "unset: such a release is refused", "The C library's source"),
    "RANDOM_REPORT_RELEASE_PRESETS": ("the package presets to build, separated by spaces or commas, for a trial",
                                      "every package preset", "Making a release"),
    "RANDOM_REPORT_DIST": ("the folder to make the release's folder in", "dist/ in the checkout",
                           "Making a release"),
}


def shown(value):
    """VALUE on one line, its line breaks and other controls escaped."""
    return value.encode("unicode_escape").decode("ascii")


def setting(name):
    """The setting NAME, "" where it is unset."""
    if name not in SETTINGS:
        raise KeyError(f"{name} is no setting of SETTINGS")
    return os.environ.get(name, "")


def usage():
    lines = ["usage: scripts/release.py [REV]", "",
             "Makes a release of REV (HEAD unless given) into dist/random-report-VERSION/. Its settings,",
             "each an environment variable (doc/releasing.md, under the section named):", ""]
    for name, (what, default, section) in SETTINGS.items():
        lines.append(f"  {name}: {what}; {default} (\"{section}\")")
    return "\n".join(lines)


URL = re.compile(r"https?://\S+")
# A registry's repository, HOST[:PORT]/PATH, as podman and skopeo name one.
IMAGE = re.compile(r"[a-z0-9-]+(\.[a-z0-9-]+)*(:[0-9]+)?(/[a-z0-9]+([._-]+[a-z0-9]+)*)+")


def fail(message):
    sys.exit(f"{guard.PROGRAM}: {message}")


def say(message):
    print(f"{guard.PROGRAM}: {message}", flush=True)


def clone_commit(checkout, commit, clone):
    """A fresh clone of CHECKOUT in CLONE at COMMIT, detached; its files
    are its own, not hard links into CHECKOUT. The checkout may be another
    user's (a release made through sudo), which git does not trust by
    default, and whose upload-pack reads safe.directory from no -c option:
    the clone trusts it, with a global configuration of its own."""
    with tempfile.NamedTemporaryFile("w", suffix=".gitconfig") as trust:
        trust.write("[safe]\n\tdirectory = *\n")
        trust.flush()
        run("git", "-c", "init.defaultBranch=main", "clone", "--quiet", "--no-hardlinks", checkout, clone,
            env={**os.environ, "GIT_CONFIG_GLOBAL": trust.name})
    run("git", "-C", clone, "checkout", "--quiet", "--detach", commit)


def minisign_public_key(secret, password):
    """The public key of a minisign secret key, as minisign -P takes it."""
    with tempfile.TemporaryDirectory() as scratch:
        public = Path(scratch, "key.pub")
        made = subprocess.run(["minisign", "-R", "-s", secret, "-p", public], input=f"{password}\n",
                              capture_output=True, text=True)
        if made.returncode or not public.is_file():
            said = [line.strip() for line in made.stderr.splitlines() if line.strip()]
            fail(f"minisign cannot read the secret key {secret}: {said[-1] if said else 'it fails'}")
        return public.read_text().splitlines()[1]


class Settings:
    """The settings a release is made with, checked before anything is
    built."""

    def __init__(self):
        # Each key as its fingerprint, which the builds, the signatures'
        # checks and the model take.
        self.keys, expiries, named = [], [], []
        if setting("RANDOM_REPORT_NEXT_SIGNING_KEY") and not setting("RANDOM_REPORT_SIGNING_KEY"):
            fail("RANDOM_REPORT_NEXT_SIGNING_KEY is set, and RANDOM_REPORT_SIGNING_KEY is not")
        for name in ("RANDOM_REPORT_SIGNING_KEY", "RANDOM_REPORT_NEXT_SIGNING_KEY"):
            given = setting(name)
            if not given:
                continue
            fingerprint, expires = kit.secret_key(name, given)
            if given.replace(" ", "").upper() != fingerprint:
                named.append(f"{name} {given} is the key {fingerprint}")
            os.environ[name] = fingerprint
            self.keys.append(fingerprint)
            expiries.append(expires)
        if len(set(self.keys)) < len(self.keys):
            fail(f"RANDOM_REPORT_SIGNING_KEY and RANDOM_REPORT_NEXT_SIGNING_KEY both name {self.keys[0]}: "
                 f"the next key is another")
        self.apt_url = setting("RANDOM_REPORT_APT_URL")
        self.rpm_url = setting("RANDOM_REPORT_RPM_URL")
        self.release_url = setting("RANDOM_REPORT_RELEASE_URL")
        self.image = setting("RANDOM_REPORT_IMAGE")
        if self.image and not IMAGE.fullmatch(self.image):
            fail(f"RANDOM_REPORT_IMAGE is not a registry's repository, HOST[:PORT]/PATH: '{self.image}'")
        self.maintainer = setting("RANDOM_REPORT_MAINTAINER")
        self.tsa = setting("RANDOM_REPORT_CODESIGN_TSA")
        missing_sources = setting("RANDOM_REPORT_MISSING_SOURCES")
        if missing_sources not in ("", "allow"):
            fail(f"RANDOM_REPORT_MISSING_SOURCES is '{missing_sources}': it is 'allow', or unset")
        self.allow_missing_sources = missing_sources == "allow"
        # What makes a release one not to publish, each said at the top of
        # its notes, its page and its model.
        self.unpublishable = []
        if not self.keys:
            self.unpublishable.append("RANDOM_REPORT_SIGNING_KEY is not set, so nothing in it is signed")
        if not self.maintainer:
            self.unpublishable.append("RANDOM_REPORT_MAINTAINER is not set, so its packages name no maintainer to write to")
        elif not kit.maintainer_valid(self.maintainer):
            fail(f"RANDOM_REPORT_MAINTAINER is not one line 'Name <address>': '{shown(self.maintainer)}'")
        elif kit.maintainer_reserved(self.maintainer):
            self.unpublishable.append(
                f"its maintainer, {self.maintainer}, has an address reserved for examples, which no one reads")
        self.codesign = bool(setting("RANDOM_REPORT_CODESIGN_CERT") or setting("RANDOM_REPORT_CODESIGN_KEY"))
        # A release's published signature, attached in place of signing.
        self.signature_given = bool(setting("RANDOM_REPORT_CODESIGN_SIGNATURE"))
        # The installer is signed as the exe is: a rebuild attaches both
        # published signatures, or neither.
        if bool(setting("RANDOM_REPORT_CODESIGN_MSI_SIGNATURE")) != self.signature_given:
            fail("RANDOM_REPORT_CODESIGN_SIGNATURE and RANDOM_REPORT_CODESIGN_MSI_SIGNATURE go together: "
                 "a release's exe and its Windows installer are signed alike")
        if self.codesign and not self.signature_given:
            authenticode.check()
        for signer, expires in zip(self.keys, expiries):
            if expires is not None and expires < time.time() + 90 * 86400:
                day = time.strftime("%Y-%m-%d", time.gmtime(expires))
                fail(f"the signing key {signer} expires on {day}, within 90 days or before: extend it first")
        # The minisign keys, for users without gpg: the secret key files,
        # each with its password read from a file where it has one; the
        # next one's during a change of key.
        self.minisign = []
        for prefix in ("RANDOM_REPORT_MINISIGN", "RANDOM_REPORT_NEXT_MINISIGN"):
            secret = setting(f"{prefix}_KEY")
            if not secret:
                continue
            if prefix == "RANDOM_REPORT_NEXT_MINISIGN" and not self.minisign:
                fail("RANDOM_REPORT_NEXT_MINISIGN_KEY is set, and RANDOM_REPORT_MINISIGN_KEY is not")
            password_file = setting(f"{prefix}_PASSWORD_FILE")
            try:
                password = Path(password_file).read_text().splitlines()[0] if password_file else ""
            except (OSError, IndexError):
                fail(f"cannot read the password of the minisign key from {prefix}_PASSWORD_FILE, '{password_file}'")
            self.minisign.append({"secret": secret, "password": password,
                                  "public": minisign_public_key(secret, password)})
        # One line of the .sources or .repo file, with nothing that could
        # end or extend it.
        for name, value in (("RANDOM_REPORT_APT_URL", self.apt_url), ("RANDOM_REPORT_RPM_URL", self.rpm_url),
                            ("RANDOM_REPORT_RELEASE_URL", self.release_url)):
            if value and not URL.fullmatch(value):
                fail(f"{name} is not an http or https URL: '{shown(value)}'")
        if self.rpm_url and not self.rpm_url.endswith("/"):
            self.rpm_url += "/"
        # What the builds read, found before they start.
        for name, is_one, one in (("RANDOM_REPORT_CODESIGN_SIGNATURE", os.path.isfile, "file"),
                                  ("RANDOM_REPORT_CODESIGN_MSI_SIGNATURE", os.path.isfile, "file"),
                                  ("RANDOM_REPORT_CODESIGN_CAFILE", os.path.isfile, "file"),
                                  ("RANDOM_REPORT_RPM_SIGNATURES", os.path.isdir, "folder")):
            value = setting(name)
            if value and not is_one(value):
                fail(f"{name} is '{shown(value)}', which is no {one}: "
                     f"give the path of {SETTINGS[name][0].split(',')[0]}")
        for name, signer in zip(("RANDOM_REPORT_SIGNING_KEY", "RANDOM_REPORT_NEXT_SIGNING_KEY"), self.keys):
            provenance.check_signer(name, signer)
        # Who rebuilds it, and how many must agree, in the layout that the
        # release key signs.
        self.rebuilders, self.rebuilder_keys, self.rebuilds_required = [], {}, 0
        path, required = setting("RANDOM_REPORT_REBUILDERS"), setting("RANDOM_REPORT_REBUILDS_REQUIRED")
        if path and not self.keys:
            fail("RANDOM_REPORT_REBUILDERS is set, and RANDOM_REPORT_SIGNING_KEY is not, which signs the layout "
                 "that names them")
        if path:
            if not os.path.isfile(path):
                fail(f"RANDOM_REPORT_REBUILDERS is '{shown(path)}', which is no file: give the path of "
                     f"{SETTINGS['RANDOM_REPORT_REBUILDERS'][0]}")
            self.rebuilders, self.rebuilder_keys = provenance.rebuilders(path)
        if required and not re.fullmatch(r"[1-9][0-9]{0,5}", required):
            fail(f"RANDOM_REPORT_REBUILDS_REQUIRED is '{shown(required)}', which is no whole number from 1")
        self.rebuilds_required = int(required) if required else len(self.rebuilder_keys)
        if self.rebuilds_required > len(self.rebuilder_keys):
            fail(f"RANDOM_REPORT_REBUILDS_REQUIRED is {required}, and RANDOM_REPORT_REBUILDERS names "
                 f"{len(self.rebuilder_keys)} rebuilders' keys")
        # Said once every setting has passed, so that a refusal is one line.
        for line in named:
            say(line)


def presets_of(clone):
    listed = output("cmake", "--list-presets=package", cwd=clone).splitlines()
    presets = [line.split('"')[1] for line in listed if line.startswith('  "')]
    if not presets:
        fail("no package presets in CMakePresets.json")
    chosen = re.split(r"[\s,]+", setting("RANDOM_REPORT_RELEASE_PRESETS").strip(" \t\n,"))
    chosen = [preset for preset in chosen if preset]
    for preset in chosen:
        if preset not in presets:
            fail(f"RANDOM_REPORT_RELEASE_PRESETS names '{preset}', which is not a release preset: "
                 f"they are {', '.join(presets)}, separated by spaces or commas")
    if len(set(chosen)) < len(chosen):
        fail(f"RANDOM_REPORT_RELEASE_PRESETS names a preset twice: {' '.join(chosen)}")
    return chosen or presets


def build_all(model, clone, presets, work):
    """Builds and packs every preset, all at once, each in its own build
    folder; then adds the release files their manifests list to the folder
    and the model, in the presets' order, so that it does not depend on
    which build ends first. Returns their manifests."""
    say(f"building {' '.join(presets)}")

    def build(preset):
        """Configures, builds and packs PRESET without its tests (the
        check runs those); whether it failed."""
        with (work / f"{preset}.log").open("w") as errors:
            for command in (["cmake", "--preset", preset, "-DBUILD_TESTING=OFF"], ["cmake", "--build", "--preset", preset],
                            ["cpack", "--preset", preset]):
                if guard.ENDING.is_set() or subprocess.run(command, cwd=clone, stdout=subprocess.DEVNULL,
                                                           stderr=errors).returncode:
                    return True
        return False

    with ThreadPoolExecutor(max_workers=len(presets)) as pool:
        failed = [preset for preset, failed in zip(presets, pool.map(build, presets)) if failed]
    for preset in failed:
        sys.stderr.write((work / f"{preset}.log").read_text())
    if failed:
        fail(f"the build of {' '.join(failed)} failed")
    return [add_built(model, clone, preset) for preset in presets]


def add_built(model, clone, preset):
    """Adds the release files that one preset's manifest lists to the
    folder and the model."""
    say(preset)
    build_dir = clone / "build" / preset
    manifest = kit.read_manifest(build_dir / "build-manifest.json")
    model.add_platform(manifest["platform"])
    for entry in manifest["files"]:
        made = build_dir / entry["name"]
        if not made.is_file():
            continue
        shutil.copyfile(made, model.folder / entry["name"])
        model.add(entry["name"], entry["kind"], platform=manifest["platform"]["preset"],
                  describes=entry.get("describes"), made_from=entry.get("made_from"), format=entry.get("format"))
        if entry["kind"] == "authenticode-signature":
            say(f"{entry['describes']}: signed with Authenticode; the signature alone in {entry['name']}")
    return manifest


def windows_zips(model):
    return [entry for entry in model.files("archive") if entry.get("format") == "ZIP"]


def listing(folder):
    """The paths of the files in FOLDER."""
    return {p.relative_to(folder).as_posix() for p in folder.rglob("*") if p.is_file()}


def new_files(folder, before):
    """The files a tool made in FOLDER since its listing was BEFORE."""
    return sorted(listing(folder) - before)


def corresponding_sources(model, settings):
    """Fetches the sources that the SBOMs say go with the release; returns
    those that could not be fetched."""
    sboms = [model.folder / entry["path"] for entry in model.files("sbom-cyclonedx")]
    sources = sbom.corresponding_sources(sboms)
    if not sources:
        return [], []
    say(f"the Debian source packages {' '.join(sources)}")
    before = listing(model.folder)
    dscs, missing = repositories.debian_sources(model.folder, sources)
    dscs = {dsc.name for dsc in dscs}
    for path in new_files(model.folder, before):
        model.add(path, "debian-source" if path in dscs else "debian-source-file")
    if not missing:
        return sources, []
    if not settings.allow_missing_sources:
        fail(f"cannot fetch the source of {', '.join(missing)}, which the release must carry")
    (model.folder / "MISSING-SOURCES.txt").write_text("".join(f"{name}\n" for name in missing))
    model.add("MISSING-SOURCES.txt", "missing-sources")
    settings.unpublishable.append(f"it lacks the corresponding source of {', '.join(missing)}")
    print(f"{guard.PROGRAM}: NOT FOR PUBLICATION: it lacks the sources in MISSING-SOURCES.txt "
          "(RANDOM_REPORT_MISSING_SOURCES=allow)", file=sys.stderr)
    return sources, missing


def container_image(model, staged, version):
    """The container image of every Linux platform the release has a
    tar.gz of, and its index's digest in the model, for a pull by digest."""
    if not any(entry.get("format") == "TGZ" for entry in model.files("archive")):
        return
    image = oci.name(version)
    digest = oci.write(model.data(), staged, staged / image)
    model.add(image, "oci-image")
    model.set(oci_index=digest)
    programs = [(platform, tarball) for platform, _, _, tarball in oci.images(model.data())]
    for path, kind in zip(sbom.write_image_sboms(staged, image, programs, version, model.fields["source_date_epoch"]),
                          ("sbom-cyclonedx", "sbom-spdx")):
        model.add(path, kind, describes=image)
    say(f"{image}, the container image of its Linux programs, whose index is {digest}")
    if not model.fields["image"]:
        say("RANDOM_REPORT_IMAGE is not set: the notes and the page name no registry to copy the image to")


def release_notes(model, settings, notes, sources, missing):
    lines = []
    if settings.unpublishable:
        lines += [f"**Not for publication: {'; '.join(settings.unpublishable)}.**", ""]
    lines += [notes, ""]
    lines.append("Each archive and package, and the container image, has its SBOMs beside it: FILE.cdx.json (CycloneDX 1.6) and "
                 "FILE.spdx.json (SPDX 2.3).")
    for key, name in zip(settings.minisign, kit.MINISIGN_SIGNATURES):
        lines.append(f"SHA256SUMS is also signed with minisign, in {name}, by the key {key['public']}: "
                     f"minisign -Vm SHA256SUMS -x {name} -P {key['public']}")
    rpms = model.files("rpm-package")
    if rpms and settings.keys:
        lines.append(f"Each RPM is signed by the key {settings.keys[0]}; rpm/ is their dnf and zypper repository"
                     + (", which random-report.repo names." if settings.rpm_url else "."))
    elif rpms:
        lines.append("The RPMs are not signed, and there is no RPM repository.")
    for installer in model.files("windows-installer"):
        lines.append(f"{installer['path']} installs the exe for all of a Windows machine's users, into Program Files, "
                     f"and puts it on PATH; upgrades it in place, and removes it whole. An administrator installs it "
                     f"silently with {windows_installer.silent_install(installer['path'])}.")
    signatures = model.files("authenticode-signature")
    for signature in signatures:
        signed = next(entry for entry in model.entries if entry["path"] == signature["describes"])
        what = (f"The Windows installer {signed['path']} is" if signed["kind"] == "windows-installer"
                else f"The Windows exe in {signed['path']} is")
        lines.append(f"{what} signed with Authenticode, and its signature is also here alone, as {signature['path']}.")
    # Of a signature given rather than made, only its file says whether it
    # is time-stamped.
    if signatures and settings.codesign and not settings.signature_given and not settings.tsa:
        day = authenticode.certificate_end(setting("RANDOM_REPORT_CODESIGN_CERT"))
        lines.append(f"The signature has no timestamp: it will not be valid after its certificate expires, on {day}.")
    if settings.keys:
        (layout, _), (link, _), *_ = provenance.release_metadata(model.data())
        lines.append(f"{layout}, signed by the release key, is the release's in-toto layout, and {link} the link of its "
                     f"build, from the source tarball: "
                     + (f"it requires {settings.rebuilds_required} of {len(settings.rebuilder_keys)} rebuilders, "
                        f"{', '.join(model.fields['rebuilders'])}, to have rebuilt it "
                        f"into the same bytes."
                        if settings.rebuilder_keys else "no one else has rebuilt this release, and it asks for the "
                        "build alone.")
                     + f" in-toto-verify --layout {layout} --gpg {settings.keys[-1]} --link-dir . checks it.")
    lines += kit.lacking_signatures(model.data())
    for image in model.files("oci-image"):
        local, registry = oci.user_commands(model.data(), image["path"])
        lines.append(f"{image['path']} is the container image, for every Linux platform: {local[0]}, then {local[1]}. "
                     f"Its index's digest is {model.fields['oci_index']}"
                     + (f"; {registry[0]} copies it to {model.fields['image']}, and {registry[1]} runs it from there."
                        if registry else "."))
    if len(sources) > len(missing):
        lines.append("The corresponding source of the libraries whose licences ask for it is here as Debian "
                     "source packages:")
        lines += [f"- {entry['path']} and the files it names"
                  for entry in model.files("debian-source")]
    (model.folder / "RELEASE-NOTES.md").write_text("\n".join(lines) + "\n")
    model.add("RELEASE-NOTES.md", "release-notes")


def apt_repository(model, clone, settings, version):
    """The apt repository, and what a user needs to trust it."""
    if settings.keys:
        keyring = model.folder / "random-report-archive-keyring.gpg"
        with keyring.open("wb") as out:
            for signer in settings.keys:
                size = out.tell()
                subprocess.run(["gpg", "--batch", "--export", signer], stdout=out, check=True)
                out.flush()
                if out.tell() == size:
                    fail(f"gpg could not export the public key {signer}")
        model.add(keyring.name, "openpgp-keyring")
        package = repositories.keyring_package(clone / "CHANGELOG.md", version, keyring, model.folder)
        model.add(package.name, "keyring-package")
    if not model.files("debian-package"):
        say("no release preset makes a Debian package: no apt repository")
        return
    before = listing(model.folder)
    packages = [model.folder / entry["path"] for kind in ("debian-package", "keyring-package")
                for entry in model.files(kind)]
    repositories.apt_repository(model.folder / "apt", settings.keys, packages)
    for path in new_files(model.folder, before):
        model.add(path, "apt-repository")
    if settings.keys:
        say(f"apt/, the apt repository, signed with {' '.join(settings.keys)}")
    else:
        say("RANDOM_REPORT_SIGNING_KEY is not set: the apt repository is UNSIGNED, and there is no keyring package")
    if settings.apt_url and not settings.keys:
        say("RANDOM_REPORT_SIGNING_KEY is not set: no random-report.sources, whose Signed-By would name a keyring "
            "that the release lacks")
    elif settings.apt_url:
        (model.folder / "random-report.sources").write_text(
            "\n".join(["Types: deb", f"URIs: {settings.apt_url}", "Suites: stable", "Components: main",
                       "Signed-By: /usr/share/keyrings/random-report-archive-keyring.gpg"]) + "\n")
        model.add("random-report.sources", "apt-source-entry")
        say(f"random-report.sources names {settings.apt_url}")
    else:
        say("RANDOM_REPORT_APT_URL is not set: no random-report.sources")


def rpm_repository(model, clone, settings):
    """The dnf and zypper repository, and the .repo file that names it."""
    packages = [model.folder / entry["path"] for entry in model.files("rpm-package")]
    if not packages:
        say("no release preset makes an RPM: no RPM repository")
        return
    if not settings.keys:
        say("RANDOM_REPORT_SIGNING_KEY is not set: the RPMs are UNSIGNED, and there is no RPM repository")
        return
    before = listing(model.folder)
    repositories.rpm_repository(model.folder / "rpm", settings.keys, packages)
    for path in new_files(model.folder, before):
        model.add(path, "rpm-repository")
    say(f"rpm/, the RPM repository, signed with {' '.join(settings.keys)}; the RPMs with {settings.keys[0]}")
    if not settings.rpm_url:
        say("RANDOM_REPORT_RPM_URL is not set: no random-report.repo")
        return
    # dnf and zypper fetch each key the list names, and take a package or
    # the repository's metadata signed by any of them. zypper checks a
    # package's own signature only where pkg_gpgcheck asks it to, once the
    # metadata's is good; dnf goes by gpgcheck.
    keys = [f"{settings.rpm_url}keys/{key}.asc" for key in settings.keys]
    (model.folder / "random-report.repo").write_text(
        "\n".join(["[random-report]", "name=random-report",
                   f"baseurl={settings.rpm_url}", "enabled=1", "gpgcheck=1", "repo_gpgcheck=1", "pkg_gpgcheck=1",
                   f"gpgkey={keys[0]}", *[f"       {key}" for key in keys[1:]]]) + "\n")
    model.add("random-report.repo", "rpm-repo-file")
    say(f"random-report.repo names {settings.rpm_url}")


def checksums(model, settings):
    folder = model.folder
    names = sorted((name for name in listing(folder) if not Path(name).name.startswith("SHA256SUMS")),
                   key=lambda name: name.encode())
    lines = [f"{kit.sha256((folder / name).read_bytes())}  {name}\n" for name in names]
    (folder / "SHA256SUMS").write_text("".join(lines))
    for key, name in zip(settings.minisign, kit.MINISIGN_SIGNATURES):
        comment = f"random-report {model.fields['version']}: SHA256SUMS of its release"
        if subprocess.run(["minisign", "-S", "-s", key["secret"], "-m", folder / "SHA256SUMS", "-x", folder / name,
                           "-t", comment], input=f"{key['password']}\n", capture_output=True, text=True).returncode:
            fail(f"minisign could not sign SHA256SUMS with {key['secret']}")
        say(f"SHA256SUMS signed with the minisign key {key['public']}, in {name}")
    if not settings.keys:
        say("RANDOM_REPORT_SIGNING_KEY is not set: this release is UNSIGNED (no SHA256SUMS.asc)")
        return
    kit.gpg_sign(settings.keys, folder / "SHA256SUMS", folder / "SHA256SUMS.asc", "--armor", "--detach-sign")
    say(f"SHA256SUMS signed with {' '.join(settings.keys)}")


def hold_lock(folder):
    """Holds FOLDER's release lock until this process ends, as its
    process id in the lock file says; where another release holds it,
    ends at once, naming that one."""
    path = folder / ".release.lock"
    lock = path.open("a+")
    try:
        fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except BlockingIOError:
        lock.seek(0)
        holder = lock.read().strip() or "unknown"
        fail(f"another release is being made in {folder}, by process {holder}, which holds {path}")
    lock.truncate(0)
    lock.write(f"{os.getpid()}\n")
    lock.flush()
    return lock


def verified(folder, settings):
    """Fails unless SHA256SUMS lists every file of the release in FOLDER
    with the SHA-256 it has, and each key's signature of it is good."""
    listed = {}
    for line in (folder / "SHA256SUMS").read_text().splitlines():
        digest, name = line.split("  ", 1)
        listed[name] = digest
    present = {name for name in listing(folder) if not Path(name).name.startswith("SHA256SUMS")}
    if set(listed) != present:
        fail(f"SHA256SUMS does not list the files of {folder}: {' '.join(sorted(set(listed) ^ present))}")
    for name, digest in listed.items():
        if kit.sha256((folder / name).read_bytes()) != digest:
            fail(f"{name} is not the file that SHA256SUMS lists")
    if settings.keys:
        status = subprocess.run(["gpg", "--batch", "--status-fd", "1", "--verify", folder / "SHA256SUMS.asc",
                                 folder / "SHA256SUMS"], capture_output=True, text=True).stdout
        signed = {field.upper() for line in status.splitlines() if line.startswith("[GNUPG:] VALIDSIG ")
                  for field in line.split()[2::9]}
        for key in settings.keys:
            if key.replace(" ", "").upper() not in signed:
                fail(f"SHA256SUMS.asc holds no good signature by {key}")
    for key, name in zip(settings.minisign, kit.MINISIGN_SIGNATURES):
        if subprocess.run(["minisign", "-V", "-q", "-m", folder / "SHA256SUMS", "-x", folder / name,
                           "-P", key["public"]], capture_output=True).returncode:
            fail(f"{name} is not a good signature of SHA256SUMS by {key['public']}")


def flush(folder):
    """Has every file and folder of FOLDER reach the disk, so that once it
    is renamed into place, a crash of the machine cannot leave it holding
    files that are empty or torn."""
    for parent, folders, files in os.walk(folder):
        for name in files:
            path = os.path.join(parent, name)
            if not os.path.islink(path):
                fsync_path(path)
        fsync_path(parent)


def fsync_path(path):
    descriptor = os.open(path, os.O_RDONLY | os.O_NOFOLLOW)
    try:
        os.fsync(descriptor)
    finally:
        os.close(descriptor)


def file_system_of(path):
    """The file system that holds PATH, as its type and its mount point."""
    device = os.stat(path).st_dev
    found = ("unknown", "/")
    resolved = os.path.realpath(path)
    for line in Path("/proc/self/mountinfo").read_text().splitlines():
        fields, _, rest = line.partition(" - ")
        fields = fields.split()
        major, minor = fields[2].split(":")
        # Spaces and the like are written as octal escapes.
        mount_point = re.sub(r"\\([0-7]{3})", lambda octal: chr(int(octal[1], 8)), fields[4])
        if (os.makedev(int(major), int(minor)) == device and os.path.commonpath([resolved, mount_point]) == mount_point
                and len(mount_point) >= len(found[1])):
            found = (rest.split()[0], mount_point)
    return found


# renameat2()'s flag that swaps two names in one step (linux/fs.h).
RENAME_EXCHANGE = 2
AT_FDCWD = -100


def exchange(first, second):
    """Swaps the folders FIRST and SECOND in one step, which leaves each name
    naming one whole folder or the other, through a crash too."""
    libc = ctypes.CDLL(None, use_errno=True)
    try:
        renameat2 = libc.renameat2
    except AttributeError:
        fail("this C library has no renameat2(), which puts a release in place in one step (glibc 2.28 and later)")
    if renameat2(AT_FDCWD, os.fsencode(first), AT_FDCWD, os.fsencode(second), RENAME_EXCHANGE):
        number = ctypes.get_errno()
        if number in (errno.EINVAL, errno.ENOSYS, errno.EOPNOTSUPP):
            kind, mount_point = file_system_of(second)
            fail(f"the file system of {second.parent}, {kind} at {mount_point}, cannot exchange two folders in one "
                 f"step (renameat2 RENAME_EXCHANGE: {os.strerror(number)}); the last release is left as it was: "
                 f"make releases on a local file system such as ext4, xfs, btrfs or tmpfs")
        raise OSError(number, os.strerror(number), str(first), None, str(second))


def put_in_place(staged, dist):
    """Puts the release made in STAGED in DIST's place in one step, once
    every file of it is on the disk: over a last release by exchanging the
    two folders, the last one then going with STAGED's scratch folder; a
    first release by rename. Then the folder that holds DIST is flushed,
    so that the rename reaches the disk too. A signal meanwhile waits
    until the folder holds one release or the other, and puts the last
    one back."""
    flush(staged)
    signal.pthread_sigmask(signal.SIG_BLOCK, guard.ENDING_SIGNALS)
    try:
        guard.stop_if_ending()
        had_one = os.path.lexists(dist)
        if had_one:
            exchange(staged, dist)
        else:
            os.rename(staged, dist)
        pending = signal.sigpending() & set(guard.ENDING_SIGNALS)
        if pending:
            if had_one:
                exchange(staged, dist)
            else:
                os.rename(dist, staged)
        fsync_path(dist.parent)
        if pending:
            raise guard.Ended(min(pending))
    finally:
        signal.pthread_sigmask(signal.SIG_UNBLOCK, guard.ENDING_SIGNALS)


def main(argv):
    global kit, authenticode, download_page, oci, provenance, winget_scoop, repositories, sbom, windows_installer
    if argv in (["--help"], ["-h"]):
        print(usage())
        return
    if len(argv) > 1 or (argv and argv[0].startswith("-")):
        print(f"release.py: '{' '.join(argv)}' is not one commit: usage: scripts/release.py [REV]; "
              f"scripts/release.py --help lists the settings", file=sys.stderr)
        sys.exit(2)
    rev = argv[0] if argv else "HEAD"
    commit = subprocess.run(["git", "-C", ROOT, "rev-parse", "--verify", "--quiet", f"{rev}^{{commit}}"],
                            capture_output=True, text=True).stdout.strip()
    if not commit:
        fail(f"no commit '{rev}'")
    dist_root = Path(setting("RANDOM_REPORT_DIST") or ROOT / "dist").resolve()

    work = guard.scratch_folder("random-report-release.")
    clone = work / "random-report"
    clone_commit(ROOT, commit, clone)
    sys.path.insert(0, str(clone / "packaging"))
    import authenticode
    import download_page
    import oci
    import release_kit as kit
    try:
        import provenance
    except ImportError as error:
        fail(f"cannot import securesystemslib, which signs the release's provenance "
             f"(package python3-securesystemslib): {error}")
    import repositories
    import sbom
    import windows_installer
    import winget_scoop
    settings = Settings()
    presets = presets_of(clone)
    # One release at a time in the folder, from before its first build to
    # its end; settings it refuses leave the folder as it was.
    dist_root.mkdir(parents=True, exist_ok=True)
    lock = hold_lock(dist_root)
    # The version is project()'s, as the first preset's manifest has it.
    run("cmake", "--preset", presets[0], "-DBUILD_TESTING=OFF", cwd=clone, stdout=subprocess.DEVNULL)
    version = kit.read_manifest(clone / "build" / presets[0] / "build-manifest.json")["version"]
    changelog = kit.Changelog(clone / "CHANGELOG.md")
    newest = changelog.newest()
    is_tag = subprocess.run(["git", "-C", ROOT, "rev-parse", "--verify", "--quiet", f"refs/tags/{rev}"],
                            capture_output=True).returncode == 0
    if is_tag and rev != f"v{version}":
        fail(f"tag {rev} does not name project()'s version, {version}")
    if is_tag and newest != version:
        fail(f"tag {rev} is not CHANGELOG.md's newest release, {newest}")
    notes = changelog.section(version)
    if not notes:
        fail(f"CHANGELOG.md has no section for {version}")

    # Made beside its folder, on the same filesystem, and put in its place
    # whole once it checks; until then the folder keeps the last release.
    dist = dist_root / f"random-report-{version}"
    staged = guard.scratch_folder(f".{dist.name}.", dist_root) / dist.name
    staged.mkdir()
    say(f"random-report {version}, commit {commit}, into {dist}")
    # The dates of the archives, the signatures and the repository: the
    # commit's, as the builds have them.
    source_date = output("cmake", f"-DSOURCE_DIR={clone}", "-P", clone / "packaging" / "source-commit.cmake")
    source_date_epoch = int(source_date.splitlines()[1])
    os.environ["SOURCE_DATE_EPOCH"] = str(source_date_epoch)
    model = kit.ReleaseModel(staged, version=version, commit=commit, source_date_epoch=source_date_epoch,
                             fingerprints=settings.keys, maintainer=settings.maintainer,
                             minisign_keys=[key["public"] for key in settings.minisign],
                             release_url=settings.release_url, apt_url=settings.apt_url, rpm_url=settings.rpm_url,
                             image=settings.image, not_for_publication=settings.unpublishable,
                             rebuilders=sorted(settings.rebuilders),
                             rebuilds_required=settings.rebuilds_required)

    tarball = staged / f"random-report-{version}.tar.gz"
    with tarball.open("wb") as out:
        archive = subprocess.Popen(["git", "-C", clone, "archive", "--format=tar",
                                    f"--prefix=random-report-{version}/", commit], stdout=subprocess.PIPE)
        run("gzip", "-n", "-9", stdin=archive.stdout, stdout=out)
        if archive.wait():
            fail("git archive failed")
    model.add(tarball.name, "source-tarball")

    manifests = build_all(model, clone, presets, work)
    model.set(description=manifests[0]["description"])
    if windows_zips(model):
        if settings.signature_given:
            say("the Windows exe carries the published signature that RANDOM_REPORT_CODESIGN_SIGNATURE names")
        elif not settings.codesign:
            say("the code-signing settings are not set: the Windows exe is UNSIGNED")
        elif not settings.tsa:
            say("no time-stamping authority (RANDOM_REPORT_CODESIGN_TSA): "
                "the exe's signature will not outlive its certificate")

    container_image(model, staged, version)
    sources, missing = corresponding_sources(model, settings)
    release_notes(model, settings, notes, sources, missing)
    apt_repository(model, clone, settings, version)
    rpm_repository(model, clone, settings)

    if settings.release_url and not windows_zips(model):
        say("no release preset makes the Windows zip (windows-x86): no winget or Scoop manifests")
    elif settings.release_url:
        for path, kind in winget_scoop.write(model.data(), staged, clone, notes, staged):
            model.add(path, kind)
        say(f"winget/ and random-report.json, the winget and Scoop manifests, name {settings.release_url}")
    else:
        say("RANDOM_REPORT_RELEASE_URL is not set: no winget or Scoop manifests")

    # Named by the page and the model, which are their products, and made
    # once they are written.
    if settings.keys:
        for path, kind in provenance.release_metadata(model.data()):
            model.later[path] = kind
    shutil.copyfile(clone / "SECURITY.md", staged / "SECURITY.md")
    model.add("SECURITY.md", "security-policy")
    shutil.copyfile(clone / "packaging" / "verify-release", staged / "verify-release")
    (staged / "verify-release").chmod(0o755)
    model.add("verify-release", "verify-script")
    (staged / "index.html").write_text(download_page.page(model.data(), clone, notes), encoding="utf-8")
    model.add("index.html", "download-page")
    say("index.html, the download page")
    model.write()
    if settings.keys:
        provenance.write_release_metadata(staged, model.data(), listing(staged), settings.rebuilder_keys,
                                          settings.rebuilds_required)
        say(f"the in-toto layout and the build's link, signed with {' '.join(settings.keys)}; rebuilds required: "
            f"{settings.rebuilds_required} of {len(settings.rebuilder_keys)}")
    checksums(model, settings)
    verified(staged, settings)
    put_in_place(staged, dist)

    for reason in settings.unpublishable:
        print(f"{guard.PROGRAM}: NOT FOR PUBLICATION: {reason}", file=sys.stderr)
    say(f"{len(listing(dist))} files in {dist}")
    lock.close()


if __name__ == "__main__":
    guard.guarded(main)
