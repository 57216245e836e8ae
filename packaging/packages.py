"""The release files that one build makes from the archives cpack packed,
each in this process, calling the ecosystem's tools itself: each archive
packed again in a fixed form, the Debian package and the RPM of a Linux
build, and the build record of each archive and package. Every one is
dated SOURCE_DATE_EPOCH, owned by root and the same bytes from every build
of one commit.
"""
import hashlib
import os
import re
import shutil
import subprocess
import tempfile
from pathlib import Path

import components
from guard import output, run
from release_kit import Changelog, control_field, debian_control, fail, load_json, owners, rpm_unsigned_part, sha256

HERE = Path(__file__).resolve().parent
DEBIAN = HERE / "debian"
STATIC = "The program is linked statically and needs nothing beside it."


def c_locale():
    """The environment as it is now, SOURCE_DATE_EPOCH and all, with the
    tools' messages in their one untranslated form."""
    return {**os.environ, "LC_ALL": "C"}


def gzipped(source, target):
    """TARGET, SOURCE compressed as Debian ships texts: gzip -9, with no
    name or time in it."""
    with open(source, "rb") as data, open(target, "wb") as out:
        run("gzip", "-n", "-9", stdin=data, stdout=out)


def normalize_modes(top):
    """TOP and every file and folder under it as chmod -R u=rwX,go=rX
    leaves them: folders and programs 755, the rest 644."""
    for path in sorted_names(top):
        if not os.path.islink(path):
            mode = os.stat(path).st_mode
            os.chmod(path, 0o755 if os.path.isdir(path) or mode & 0o111 else 0o644)


def normalize_dates(top, epoch):
    """TOP and every path under it dated EPOCH, as touch -h does."""
    for path in sorted_names(top):
        os.utime(path, (epoch, epoch), follow_symlinks=False)


def sorted_names(top):
    """TOP and every path under it, in name order, byte by byte."""
    names = [top]
    for folder, folders, files in os.walk(top):
        names += [os.path.join(folder, name) for name in folders + files]
    return sorted(names, key=os.fsencode)


def fixed_archive(archive_format, archive, epoch, program=None):
    """Packs ARCHIVE again, the same files in a fixed form: members in name
    order, whatever order the filesystem listed them in, an entry for the
    top folder, folders and programs 755 and other files 644, owned by
    root, and every date EPOCH (in UTC, for the zip). PROGRAM, a path,
    replaces the one file of its name in it: the exe, signed."""
    archive = Path(archive).resolve()
    with tempfile.TemporaryDirectory() as work:
        if archive_format == "TGZ":
            run("tar", "-xzf", archive, "-C", work)
        else:
            run("unzip", "-q", archive, "-d", work)
        folders = [name for name in os.listdir(work) if not name.startswith(".")]
        if len(folders) != 1 or not os.path.isdir(os.path.join(work, folders[0])):
            fail(f"{archive} does not hold one top folder")
        top = folders[0]
        if program:
            replaced = list(Path(work, top).rglob(Path(program).name))
            if len(replaced) != 1:
                fail(f"{archive} does not hold one {Path(program).name}")
            replaced[0].write_bytes(Path(program).read_bytes())
        normalize_modes(os.path.join(work, top))
        normalize_dates(os.path.join(work, top), epoch)
        sorted_archive = f"{archive}.sorted"
        if archive_format == "TGZ":
            with open(sorted_archive, "wb") as out:
                tar = subprocess.Popen(["tar", "--sort=name", f"--mtime=@{epoch}", "--owner=0", "--group=0",
                                        "--numeric-owner", "--format=gnu", "-cf", "-", top], cwd=work,
                                       stdout=subprocess.PIPE)
                run("gzip", "-9n", stdin=tar.stdout, stdout=out)
                if tar.wait():
                    fail(f"tar could not pack {archive} again")
        else:
            # Named one by one, so that each folder is an entry of its own;
            # -X keeps no owner or extra time stamps.
            names = "".join(f"{os.path.relpath(name, work)}\n" for name in sorted_names(os.path.join(work, top)))
            run("zip", "-q", "-X", "-@", sorted_archive, input=names.encode(), cwd=work,
                env={**os.environ, "TZ": "UTC0"})
        os.replace(sorted_archive, archive)


def maintainer_of(control):
    return control_field(control, "Maintainer")


def md5sums(root):
    """DEBIAN/md5sums, as dh_md5sums writes it: each file but the control
    files, in name order."""
    lines = []
    for path in sorted_names(root):
        relative = os.path.relpath(path, root)
        if os.path.isfile(path) and not os.path.islink(path) and not relative.startswith("DEBIAN/"):
            lines.append(f"{hashlib.md5(Path(path).read_bytes()).hexdigest()}  {relative}\n")
    Path(root, "DEBIAN", "md5sums").write_text("".join(lines))


def build_deb(manifest, root, control, changelog, package, substvars=None, name="random-report", arch=None):
    """Writes the .deb PACKAGE, of the package NAME, of ROOT, its other
    files in place: in its documents' folder, packaging/debian/copyright
    and the changelog CHANGELOG (text), gzipped; the control file CONTROL
    (text) as dpkg-gencontrol writes it, with that changelog and SUBSTVARS
    (text), then the md5sums, in debhelper's order; every file owned by
    root and dated SOURCE_DATE_EPOCH, one compressor thread, so that the
    CPU count cannot change the bytes."""
    epoch = int(os.environ["SOURCE_DATE_EPOCH"])
    tools = manifest["tools"] if manifest else {}
    work = Path(root).parent
    doc = Path(root, "usr/share/doc", name)
    shutil.copyfile(DEBIAN / "copyright", doc / "copyright")
    (work / "changelog").write_text(changelog)
    gzipped(work / "changelog", doc / "changelog.gz")
    normalize_modes(root)
    (work / "control").write_text(control)
    command = [tools.get("dpkg_gencontrol", "dpkg-gencontrol"), f"-c{work}/control", f"-l{work}/changelog",
               f"-f{work}/files", f"-P{root}", f"-p{name}"]
    if substvars is not None:
        (work / "substvars").write_text(substvars)
        command.insert(3, f"-T{work}/substvars")
    env = {**c_locale(), "DEB_HOST_ARCH": arch} if arch else c_locale()
    run(*command, env=env)
    md5sums(root)
    for control_file in ("control", "md5sums"):
        os.chmod(Path(root, "DEBIAN", control_file), 0o644)
    normalize_dates(root, epoch)
    run(tools.get("dpkg_deb", "dpkg-deb"), "--root-owner-group", "-Zxz", "--threads-max=1", "--build", root, package,
        stdout=subprocess.DEVNULL, env=c_locale())


def unpacked(tarball, work):
    """The release's top folder, TARBALL unpacked in WORK."""
    run("tar", "-xzf", tarball, "-C", work)
    return next(Path(work).glob("random-report-*"))


def debian_package(manifest, tarball, package):
    """Makes the Debian package of a Linux release from its tar.gz, so that
    both ship the same files, laid out as Debian policy has it, with
    dpkg-dev's own tools: the control file is packaging/debian/control as
    dpkg-gencontrol writes it, with Installed-Size, Depends from
    dpkg-shlibdeps, the Maintainer that RANDOM_REPORT_MAINTAINER names
    where it is set, and Built-Using, the source packages of the static
    libraries that the program's map shows linked in, as Debian policy
    asks; the copyright is packaging/debian/copyright, and the changelog is
    made from CHANGELOG.md. Writes PACKAGE and its .sha256.

    The package ships the build's debian_program: the tar.gz's own, byte
    for byte, where that is position-independent, and otherwise a
    dynamically linked one, stripped, with its own notices."""
    program = manifest["debian_program"]
    arch, host = manifest["platform"]["debian_arch"], manifest["platform"]["triplet"]
    control = debian_control(DEBIAN / "control")
    with tempfile.TemporaryDirectory() as scratch:
        work = Path(scratch)
        release = unpacked(tarball, work)
        root = work / "package"
        doc = root / "usr/share/doc/random-report"
        for folder in ("DEBIAN", "usr/bin", "usr/share/man/man1", "usr/share/doc/random-report"):
            (root / folder).mkdir(parents=True)
        # The tar.gz's files, each where Debian policy puts it.
        for path in sorted((release / "bin").iterdir()):
            shutil.copy(path, root / "usr/bin")
        for page in sorted((release / "share/man/man1").iterdir()):
            gzipped(page, root / "usr/share/man/man1" / f"{page.name}.gz")
        # LICENSE is the copyright, and CHANGELOG.md the changelog, in
        # Debian's forms, which build_deb writes.
        log = Changelog(release / "share/doc/random-report/CHANGELOG.md")
        log.checked(manifest["version"])
        for path in sorted((release / "share/doc/random-report").iterdir()):
            if path.name not in ("LICENSE", "CHANGELOG.md"):
                gzipped(path, doc / f"{path.name}.gz")

        if program["linking"] == "dynamic":
            run(manifest["tools"]["strip"], "-o", root / "usr/bin/random-report", program["file"])
            gzipped(program["notices"], doc / "THIRD-PARTY-NOTICES.gz")
            substvars = "random-report:Linking=The program needs only the C library.\n"
            # A cross build's C library is the cross toolchain's, whose
            # shlibs file names the host architecture's libc6 with that
            # architecture, which a package of that architecture names
            # without.
            libraries = [f"-l/usr/{host}/lib"] if Path(f"/usr/{host}/lib").is_dir() else []
            (work / "debian").mkdir()
            shutil.copyfile(DEBIAN / "control", work / "debian/control")
            shlibs = output("dpkg-shlibdeps", "-O", *libraries, "-epackage/usr/bin/random-report", cwd=work,
                            env={**c_locale(), "DEB_HOST_ARCH": arch})
            substvars += re.sub(rf":{re.escape(arch)}\b", "", shlibs)
        else:
            overrides = root / "usr/share/lintian/overrides"
            overrides.mkdir(parents=True)
            shutil.copyfile(DEBIAN / "random-report.lintian-overrides", overrides / "random-report")
            substvars = f"random-report:Linking={STATIC}\nshlibs:Depends=\n"
        substvars += f"random-report:Built-Using={components.built_using_value(load_json(program['components']))}\n"
        for path in (root / "usr/bin").iterdir():
            path.chmod(0o755)
        build_deb(manifest, root, control, log.debian(maintainer_of(control)), package, substvars, arch=arch)
    Path(f"{package}.sha256").write_text(f"{sha256(Path(package).read_bytes())}  {Path(package).name}\n")


def rpm_description(control):
    """The binary package's description, its continuation lines
    unindented and its blank-line dots blank, the static program's."""
    lines = control_field(control, "Description", "random-report").splitlines()[1:]
    text = "".join(("" if line == " ." else line[1:]) + "\n" for line in lines)
    return re.sub(r" *\$\{random-report:Linking\}", STATIC, text)


def rpm_package(manifest, tarball, package):
    """Makes the RPM of a Linux release from its tar.gz with rpmbuild, from
    packaging/rpm/random-report.spec: the tar.gz's static program, byte for
    byte, its manual, LICENSE and the notices, dated SOURCE_DATE_EPOCH. Its
    summary and description are those of packaging/debian/control, its
    changelog is made from CHANGELOG.md, its Packager is the maintainer,
    and its License names the project's licence and those of the code
    linked in. Writes PACKAGE, signed with rpmsign by
    RANDOM_REPORT_SIGNING_KEY where it is set (the release's key, which a
    release sets; during a change of key, the key being replaced, so that
    users who hold it alone can still install it), or, with
    RANDOM_REPORT_RPM_SIGNATURES, a folder of a release's RPMs, with the
    signature of the release's package of this name; unsigned otherwise."""
    package = Path(package)
    control = debian_control(DEBIAN / "control")
    packager = maintainer_of(control)
    summary = control_field(control, "Description", "random-report").splitlines()[0]
    licence = components.licence_value(load_json(manifest["program"]["components"]))
    with tempfile.TemporaryDirectory() as scratch:
        work = Path(scratch)
        release = unpacked(tarball, work)
        log = Changelog(release / "share/doc/random-report/CHANGELOG.md")
        log.checked(manifest["version"])
        (work / "changelog").write_text(log.rpm(packager))
        (work / "description").write_text(rpm_description(control))
        (work / "top").mkdir()
        built = subprocess.run(
            [manifest["tools"]["rpmbuild"], "-bb", "--quiet", "--target", f"{manifest['platform']['rpm_arch']}-linux",
             "--define", f"_topdir {work}/top", "--define", f"rr_tree {release}/",
             "--define", f"rr_version {manifest['version']}", "--define", f"rr_summary {summary[:1].upper()}{summary[1:]}",
             "--define", f"rr_packager {packager}", "--define", f"rr_licence {licence}",
             "--define", f"rr_description {work}/description", "--define", f"rr_changelog {work}/changelog",
             str(HERE / "rpm" / "random-report.spec")], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=c_locale())
        if built.returncode:
            fail(f"rpmbuild failed:\n{built.stdout.decode(errors='replace')}")
        rpms = list((work / "top" / "RPMS").glob("*/*.rpm"))
        if len(rpms) != 1:
            fail("rpmbuild made no one package")
        # Signed as it is made, so that its SBOMs and build record describe
        # the package that ships: by the release's key, or, in a
        # packager's build of a release, with the release's own signature,
        # where the release's package is this one's bytes but for it.
        signatures = os.environ.get("RANDOM_REPORT_RPM_SIGNATURES")
        if signatures:
            signed = Path(signatures, package.name)
            if not signed.is_file():
                fail(f"RANDOM_REPORT_RPM_SIGNATURES has no {package.name}")
            if rpm_unsigned_part(signed.read_bytes()) != rpm_unsigned_part(rpms[0].read_bytes()):
                fail(f"{signed} is not this build's package, signed")
            shutil.copyfile(signed, package)
            return
        key = os.environ.get("RANDOM_REPORT_SIGNING_KEY")
        if key:
            signing = subprocess.run(["rpmsign", "--addsign", "--define", f"_gpg_name {key}",
                                      "--define", f"__gpg {shutil.which('gpg')}", str(rpms[0])],
                                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                     env=c_locale())
            if signing.returncode:
                fail(f"{signing.stdout.decode(errors='replace')}rpmsign could not sign the package with {key}")
        shutil.move(rpms[0], package)


def used_files(manifest, kind):
    """The real paths of the files the build used: those the linker's map
    of the program the file ships shows read (every library and start file
    linked in), the headers that Ninja's record shows the program's
    objects compiled from, the programs the compiler runs, and the build's
    other tools (CMake, Ninja, strip, windres, the archivers, what makes
    the texts), and for an RPM or a Windows installer its packer."""
    used = list(manifest["build_tools"])
    if kind == "rpm-package":
        used += [manifest["tools"]["rpmbuild"], manifest["tools"]["rpm2cpio"]]
    if kind == "windows-installer":
        used += [manifest["tools"][tool] for tool in ("wixl", "msibuild", "msiinfo", "python3_olefile")]
    compiler = used[0]
    used += [output(compiler, f"-print-prog-name={tool}").strip() for tool in ("cc1plus", "as", "ld", "collect2")]
    program_map = Path(manifest["debian_program" if kind == "debian-package" else "program"]["map"])
    if not program_map.is_file():
        fail(f"no linker map at {program_map}")
    # LOAD lines name each object and library the linker read; a
    # checkout's paths may hold spaces.
    used += [line[5:] for line in program_map.read_text(errors="replace").splitlines() if line.startswith("LOAD /")]
    for ninja in [tool for tool in manifest["build_tools"] if Path(tool).name.startswith("ninja")]:
        program = False
        for line in output(ninja, "-C", manifest["build_dir"], "-t", "deps").splitlines():
            if line[:1] not in (" ", ""):
                program = re.search(r"(random-report|random_report_lib)\.dir/", line.split()[0]) is not None
            elif program and line.lstrip(" ").startswith("/"):
                used.append(line.lstrip(" "))
    paths = set()
    for tool in used:
        found = tool if tool.startswith("/") else shutil.which(tool) if tool else None
        try:
            paths.add(os.path.realpath(found, strict=True))
        except (OSError, TypeError):
            continue
    return sorted(paths)


def build_record(manifest, commit, kind, release_file, program, record):
    """Writes RECORD, the build record of a release file of KIND (archive,
    debian-package, rpm-package), in deb-buildinfo(5)'s format, with
    Debian's dpkg-genbuildinfo: the source, its version and COMMIT, the
    build and host architectures, the environment that shapes the bytes,
    the exact versions of the Debian packages that own the files the build
    used, and the checksums of the release file and of PROGRAM, the program
    it ships, as (name, bytes). It has no checksum file of its own: its
    Build-Date is the wall clock's, which no rebuild repeats. The environment that shapes the
    bytes is, beside the archives' date and time zone, the build's flags as
    it was configured with them, the packages' maintainer where
    RANDOM_REPORT_MAINTAINER names one, and for the Windows installer the
    release's address where RANDOM_REPORT_RELEASE_URL names one."""
    release_file, (program_name, program_bytes) = Path(release_file), program
    # dpkg-genbuildinfo names a package's architecture itself.
    arch = "" if kind == "debian-package" else manifest["platform"]["debian_arch"]
    packages = sorted({package for found in owners(used_files(manifest, kind), every=True).values()
                       for package in found})
    if not packages:
        fail("no Debian package owns the files this build used")
    with tempfile.TemporaryDirectory() as scratch:
        work = Path(scratch)
        (work / "debian").mkdir()
        (work / "files").mkdir()
        # The package's own control file and changelog, the packages the
        # build used as its source's Build-Depends.
        control = debian_control(DEBIAN / "control")
        head, blank, rest = control.partition("\n\n")
        depends = f"Build-Depends: {', '.join(packages)}\n"
        (work / "debian/control").write_text(f"{head}\n{depends}\n{rest}" if blank else control)
        log = Changelog(Path(manifest["source_dir"], "CHANGELOG.md"))
        log.checked(manifest["version"])
        (work / "debian/changelog").write_text(log.debian(maintainer_of(control)))
        shutil.copyfile(release_file, work / "files" / release_file.name)
        (work / "files" / program_name).write_bytes(program_bytes)
        (work / "debian/files").write_text("".join(f"{name} utils optional\n" for name in (release_file.name, program_name)))
        info = output(manifest["tools"]["dpkg_genbuildinfo"], "--build=binary", "-ufiles", "-O", cwd=work,
                      env={"PATH": os.environ["PATH"], "SOURCE_DATE_EPOCH": os.environ["SOURCE_DATE_EPOCH"]})

    # What shapes the bytes: the archives' dates, the zip's time zone (dpkg
    # records no TZ), the flags the build was configured with, and the
    # maintainer that the packages name.
    environment = [' TZ="UTC0"', *(f" {flag}" for flag in manifest["build_flags"])]
    if os.environ.get("RANDOM_REPORT_MAINTAINER"):
        environment.append(f' RANDOM_REPORT_MAINTAINER="{os.environ["RANDOM_REPORT_MAINTAINER"]}"')
    # The installer names the release's address for Add/Remove Programs.
    if kind == "windows-installer" and os.environ.get("RANDOM_REPORT_RELEASE_URL"):
        environment.append(f' RANDOM_REPORT_RELEASE_URL="{os.environ["RANDOM_REPORT_RELEASE_URL"]}"')
    from debian import deb822
    fields = deb822.Deb822()
    for name, value in deb822.Deb822(info).items():
        fields[name] = value
        if name == "Version":
            fields["X-Commit"] = commit
            if arch:
                fields["Architecture"] = arch
            fields["X-Host"] = manifest["platform"]["triplet"]
    if "Environment" in fields:
        fields["Environment"] += "".join(f"\n{line}" for line in environment)
    Path(record).write_text(fields.dump())
