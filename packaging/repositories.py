#!/usr/bin/env python3
"""The parts of a release that its builds' packages go into, each made in
the release's own process, and made again by the release check from the
same files (the command line below):

    SOURCE_DATE_EPOCH=SECONDS repositories.py keyring-package CHANGELOG.md VERSION KEYRING OUTPUT_DIR
    SOURCE_DATE_EPOCH=SECONDS repositories.py apt REPOSITORY [--key KEY]... PACKAGE...
    SOURCE_DATE_EPOCH=SECONDS repositories.py rpm REPOSITORY --key KEY [--key KEY]... PACKAGE...
    repositories.py sources OUTPUT_DIR NAME=VERSION...

KEYs are fingerprints in the user's keyring; during a change of key there
are two, and each signs.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

# The packaging's modules, imported without leaving compiled files in the
# tree.
sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parent))
from guard import output, run  # noqa: E402
from packages import DEBIAN, HERE, c_locale, build_deb, gzipped, maintainer_of, normalize_dates  # noqa: E402
from release_kit import Changelog, debian_control, fail, gpg_sign  # noqa: E402

KEYRING_PACKAGE = "random-report-archive-keyring"


def epoch():
    if "SOURCE_DATE_EPOCH" not in os.environ:
        fail("SOURCE_DATE_EPOCH must be set")
    return int(os.environ["SOURCE_DATE_EPOCH"])


def keyring_package(changelog, version, keyring, output_dir):
    """Makes the package that installs the release key where apt's
    Signed-By finds it, /usr/share/keyrings/random-report-archive-keyring.gpg,
    and verify-release beside it, in /usr/share/random-report-archive-keyring/,
    as the program's package is made: the control file is
    packaging/debian/archive-keyring.control as dpkg-gencontrol writes it
    (its Maintainer RANDOM_REPORT_MAINTAINER's, where that is set), the
    copyright packaging/debian/copyright, the changelog made from
    CHANGELOG.md. KEYRING is the public key in OpenPGP's binary form (gpg
    --export). Returns the package's path, in OUTPUT_DIR."""
    epoch()
    control = debian_control(DEBIAN / "archive-keyring.control")
    log = Changelog(changelog)
    log.checked(version)
    with tempfile.TemporaryDirectory() as scratch:
        root = Path(scratch, "package")
        for folder in ("DEBIAN", "usr/share/keyrings", f"usr/share/{KEYRING_PACKAGE}", f"usr/share/doc/{KEYRING_PACKAGE}"):
            (root / folder).mkdir(parents=True)
        shutil.copyfile(keyring, root / "usr/share/keyrings" / f"{KEYRING_PACKAGE}.gpg")
        # What checks a release's downloads, installed from the signed
        # repository with the key it checks them with.
        verify = root / "usr/share" / KEYRING_PACKAGE / "verify-release"
        shutil.copyfile(HERE / "verify-release", verify)
        verify.chmod(0o755)
        package = Path(output_dir, f"{KEYRING_PACKAGE}_{version}_all.deb")
        build_deb(None, root, control, log.debian(maintainer_of(control)), package, name=KEYRING_PACKAGE)
    return package


def apt_repository(repository, keys, packages):
    """Makes an apt repository of the Debian packages PACKAGES in the folder
    REPOSITORY (made anew), that any static web server can serve from its
    root: one suite, stable, component main, each package in pool/main/ and
    listed for its architecture (one of architecture all, for every one),
    indexed and described by apt-ftparchive. The Release file is dated
    SOURCE_DATE_EPOCH and has no Valid-Until, so that one commit's
    repository is the same bytes but for the signatures. With KEYS, Release
    is signed into InRelease and Release.gpg, by each of them; without one
    the repository is unsigned, and apt refuses it unless told to trust
    it."""
    date = epoch()
    repository = Path(os.path.abspath(repository))
    shutil.rmtree(repository, ignore_errors=True)
    if not packages:
        fail(f"no Debian package to put in {repository}")
    architectures = set()
    for package in packages:
        fields = dict(line.split(": ", 1) for line in
                      output("dpkg-deb", "-f", package, "Package", "Architecture", env=c_locale()).splitlines())
        name = fields["Package"]
        folder = repository / "pool/main" / name[:1] / name
        folder.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(package, folder / Path(package).name)
        if fields["Architecture"] != "all":
            architectures.add(fields["Architecture"])
    if not architectures:
        fail(f"no package of an architecture other than all among {' '.join(map(str, packages))}")
    architectures = sorted(architectures)
    # Each package's folder on its own, in name order, so that the index's
    # order is not the filesystem's.
    folders = sorted(path.relative_to(repository).as_posix() for path in repository.glob("pool/*/*/*") if path.is_dir())
    for architecture in architectures:
        index = repository / "dists/stable/main" / f"binary-{architecture}"
        index.mkdir(parents=True)
        with open(index / "Packages", "w") as listing:
            for folder in folders:
                run("apt-ftparchive", "--arch", architecture, "packages", folder, cwd=repository, stdout=listing,
                    env=c_locale())
        gzipped(index / "Packages", index / "Packages.gz")
        with open(index / "Packages", "rb") as data, open(index / "Packages.xz", "wb") as out:
            run("xz", "-9", "--threads=1", stdin=data, stdout=out)
        (index / "Release").write_text(f"Archive: stable\nComponent: main\nOrigin: random-report\n"
                                       f"Label: random-report\nArchitecture: {architecture}\n")
    options = {"Origin": "random-report", "Label": "random-report", "Suite": "stable", "Codename": "stable",
               "Architectures": " ".join(architectures), "Components": "main",
               "Description": "random-report, from its maintainers' releases",
               "Date": time.strftime("%a, %d %b %Y %H:%M:%S +0000", time.gmtime(date))}
    settings = [part for name, value in options.items() for part in ("-o", f"APT::FTPArchive::Release::{name}={value}")]
    release = output("apt-ftparchive", *settings, "release", "dists/stable", cwd=repository, env=c_locale())
    (repository / "dists/stable/Release").write_text(release)
    normalize_dates(repository, date)
    if keys:
        stable = repository / "dists/stable"
        gpg_sign(keys, stable / "Release", stable / "InRelease", "--clearsign")
        gpg_sign(keys, stable / "Release", stable / "Release.gpg", "--armor", "--detach-sign")


def rpm_repository(repository, keys, packages):
    """Makes a dnf and zypper repository of the RPMs PACKAGES, signed
    already, in the folder REPOSITORY (made anew), that any static web
    server can serve from its root: each package in packages/, indexed by
    createrepo_c into repodata/, without the sqlite databases, which no
    rebuild repeats, every date in it SOURCE_DATE_EPOCH, so that one
    commit's repository is the same bytes but for the signature.
    repomd.xml is signed by each of KEYS into repomd.xml.asc;
    repomd.xml.key holds every key, as zypper fetches it, and
    keys/FINGERPRINT.asc each one alone, for the gpgkey list of a .repo
    file."""
    date = epoch()
    repository = Path(os.path.abspath(repository))
    if not keys:
        fail(f"no key to sign {repository} with: an unsigned repository is not made")
    if not packages:
        fail(f"no RPM to put in {repository}")
    shutil.rmtree(repository, ignore_errors=True)
    (repository / "packages").mkdir(parents=True)
    (repository / "keys").mkdir()
    for package in packages:
        copy = repository / "packages" / Path(package).name
        shutil.copyfile(package, copy)
        # The packages' own dates are in the index.
        os.utime(copy, (date, date))
    if subprocess.run(["createrepo_c", "--quiet", "--no-database", "--workers", "1", "--revision", str(date),
                       "--set-timestamp-to-revision", "--general-compress-type=gz", str(repository)],
                      env=c_locale()).returncode:
        fail(f"createrepo_c could not index {repository}")
    normalize_dates(repository, date)
    repodata = repository / "repodata"
    gpg_sign(keys, repodata / "repomd.xml", repodata / "repomd.xml.asc", "--armor", "--detach-sign")
    (repodata / "repomd.xml.key").write_text(output("gpg", "--batch", "--armor", "--export", *keys))
    for key in keys:
        exported = output("gpg", "--batch", "--armor", "--export", key)
        if not exported:
            fail(f"gpg could not export the public key {key}")
        (repository / "keys" / f"{key}.asc").write_text(exported)


def debian_sources(output_dir, sources):
    """Fetches Debian source packages, each NAME=VERSION at exactly its
    version, into OUTPUT_DIR: the .dsc and the files it names. apt fetches
    them from the archives that this machine's apt sources name, read as
    deb-src, in a scratch configuration with its own lists and cache, so
    that the machine's sources, lists and cache stay as they are. apt
    checks every file against the archive's signed Sources index, and each
    .dsc's checksums are then checked as dpkg-source checks them before it
    unpacks. Returns the .dsc files fetched and the sources ("NAME
    VERSION") that could not be, each named on standard error."""
    with tempfile.TemporaryDirectory() as scratch:
        work = Path(scratch)
        # apt downloads as its own user, which must reach the scratch
        # folders.
        work.chmod(0o755)
        for folder in ("sources", "lists/partial", "cache/archives/partial", "download"):
            (work / folder).mkdir(parents=True)
        for path in sorted(Path("/etc/apt/sources.list.d").glob("*.sources")):
            text = "".join("Types: deb-src\n" if line.startswith("Types:") else line
                           for line in path.read_text().splitlines(keepends=True))
            (work / "sources" / path.name).write_text(text)
        for path in [Path("/etc/apt/sources.list"), *sorted(Path("/etc/apt/sources.list.d").glob("*.list"))]:
            if path.is_file():
                lines = [f"deb-src{line[3:]}" for line in path.read_text().splitlines(keepends=True)
                         if line.startswith(("deb ", "deb\t"))]
                (work / "sources" / f"{path.stem}.list").write_text("".join(lines))
        apt = ["apt-get", "-q", "-o", "Dir::Etc::SourceList=/dev/null", "-o", f"Dir::Etc::SourceParts={work}/sources",
               "-o", f"Dir::State::Lists={work}/lists", "-o", f"Dir::Cache={work}/cache", "-o", "Debug::NoLocking=1"]
        if os.geteuid() == 0 and subprocess.run(["id", "_apt"], capture_output=True).returncode == 0:
            # A user namespace that maps root alone has no _apt to hand
            # the folders to, nor to download as: apt downloads as root.
            if subprocess.run(["chown", "-R", "_apt", *(work / folder for folder in ("lists", "cache", "download"))],
                              capture_output=True).returncode:
                apt += ["-o", "APT::Sandbox::User=root"]
        update = subprocess.run([*apt, "update"], capture_output=True, text=True)
        if update.returncode:
            sys.stderr.write(update.stdout + update.stderr)
            fail("apt could not read the archives' Sources indexes")
        dscs, missing = [], []
        for source in sources:
            name, version = source.split("=", 1)
            download = work / "download"
            fetched = subprocess.run([*apt, "source", "--download-only", f"{name}={version}"], cwd=download,
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
            dsc = download / f"{name}_{version.split(':', 1)[-1]}.dsc"
            # dpkg-source's own check of the files against the .dsc, without
            # the unpacking that follows it in dpkg-source -x.
            if fetched.returncode or subprocess.run(
                    ["perl", "-MDpkg::Source::Package", "-e",
                     "Dpkg::Source::Package->new(filename => $ARGV[0])->check_checksums()", str(dsc)],
                    cwd=download).returncode:
                sys.stderr.write("".join(f"  {line}\n" for line in fetched.stdout.splitlines()))
                missing.append(f"{name} {version}")
                continue
            Path(output_dir).mkdir(parents=True, exist_ok=True)
            files, listed = [dsc.name], False
            for line in dsc.read_text().splitlines():
                if line.startswith("Checksums-Sha256:"):
                    listed = True
                elif line[:1] not in (" ", ""):
                    listed = False
                elif listed and len(line.split()) == 3:
                    files.append(line.split()[2])
            for file in files:
                shutil.copyfile(download / file, Path(output_dir, file))
            dscs.append(Path(output_dir, dsc.name))
    for source in missing:
        print(f"{Path(sys.argv[0]).name}: cannot fetch the Debian source package {source}", file=sys.stderr)
    return dscs, missing


def keys_and_packages(argv, usage):
    keys = []
    while argv[:1] == ["--key"]:
        if len(argv) < 2:
            sys.exit(usage)
        keys.append(argv[1])
        argv = argv[2:]
    return keys, argv


def main(argv):
    usage = ("usage: SOURCE_DATE_EPOCH=SECONDS repositories.py keyring-package CHANGELOG.md VERSION KEYRING OUTPUT_DIR\n"
             "       SOURCE_DATE_EPOCH=SECONDS repositories.py apt|rpm REPOSITORY [--key KEY]... PACKAGE...\n"
             "       repositories.py sources OUTPUT_DIR NAME=VERSION...")
    if len(argv) == 5 and argv[0] == "keyring-package":
        print(keyring_package(*argv[1:]))
    elif len(argv) >= 2 and argv[0] in ("apt", "rpm"):
        keys, packages = keys_and_packages(argv[2:], usage)
        (apt_repository if argv[0] == "apt" else rpm_repository)(argv[1], keys, packages)
    elif len(argv) >= 3 and argv[0] == "sources":
        dscs, missing = debian_sources(argv[1], argv[2:])
        for dsc in dscs:
            print(dsc)
        sys.exit(1 if missing else 0)
    else:
        sys.exit(usage)


if __name__ == "__main__":
    main(sys.argv[1:])
