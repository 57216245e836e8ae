"""The Windows installer, random-report-VERSION-Windows-x86.msi, made from
the zip of the exe (the exe already signed, where the release signs it) by
packaging/release-files.py, which then signs the installer too:

    windows_installer.build(manifest, archive, msi, epoch)

msitools' wixl builds packaging/msi/random-report.wxs in a folder holding
the files it installs, each dated EPOCH; msibuild adds what that wixl
cannot write (the PATH element, the release's address); the summary's
dates are then set to EPOCH and its package code made from the package's
contents. wixl dates the summary by the clock and draws its package code
at random, so that without this no two builds would be the same bytes.

product_code(version) and UPGRADE_CODE are the codes winget's manifest
names, the ones the package holds.
"""
import hashlib
import os
import shutil
import struct
import tempfile
import uuid
import xml.etree.ElementTree as ElementTree
import zipfile
from pathlib import Path

from guard import output, run
from release_kit import PUBLISHER, fail

HERE = Path(__file__).resolve().parent / "msi"
WXS = HERE / "random-report.wxs"
# The files it installs, beside each other, as the zip holds them.
INSTALLED = ("random-report.exe", "LICENSE.txt", "THIRD-PARTY-NOTICES.txt")
# The actions that apply the Environment table, where Windows Installer's
# standard sequence has them; wixl schedules them only with a table of its
# own.
ENVIRONMENT_ACTIONS = (("RemoveEnvironmentStrings", 3300), ("WriteEnvironmentStrings", 5200))
UPGRADE_CODE = "{" + ElementTree.parse(WXS).getroot().find(
    "{http://schemas.microsoft.com/wix/2006/wi}Product").get("UpgradeCode") + "}"
# The summary information's properties it sets: the revision number, which
# is an MSI's package code, and the dates it was made and last saved.
REVISION, CREATED, SAVED = 9, 12, 13
VT_LPSTR, VT_FILETIME = 30, 64
# FILETIME counts 100 ns from 1601; the epoch, seconds from 1970.
FILETIME_1970 = 116444736000000000


def guid(name):
    """A GUID that follows from NAME, as Windows Installer writes one."""
    return "{" + str(uuid.uuid5(uuid.UUID(UPGRADE_CODE), name)).upper() + "}"


def product_code(version):
    """The ProductCode of VERSION's installer: each version one of its own,
    as a major upgrade needs, the same in every build of it."""
    return guid(f"random-report {version}")


def silent_install(name):
    """The command that installs the installer NAME with no questions, as
    an administrator runs it."""
    return f"msiexec /i {name} /qn"


def set_summary(msi, epoch, revision):
    """Sets the summary information of MSI in place: both dates to EPOCH,
    and the revision number to REVISION, a GUID as long as the one wixl
    wrote. The property set's layout is [MS-OLEPS]'s."""
    # Here, so that a release without an installer needs no python3-olefile.
    import olefile
    with olefile.OleFileIO(str(msi), write_mode=True) as ole:
        stream = "\x05SummaryInformation"
        data = bytearray(ole.openstream(stream).read())
        section = struct.unpack_from("<I", data, 44)[0]
        count = struct.unpack_from("<I", data, section + 4)[0]
        done = set()
        for index in range(count):
            pid, offset = struct.unpack_from("<II", data, section + 8 + 8 * index)
            at = section + offset
            kind = struct.unpack_from("<H", data, at)[0]
            if pid in (CREATED, SAVED) and kind == VT_FILETIME:
                struct.pack_into("<Q", data, at + 4, FILETIME_1970 + epoch * 10_000_000)
                done.add(pid)
            elif pid == REVISION and kind == VT_LPSTR:
                length = struct.unpack_from("<I", data, at + 4)[0]
                text = revision.encode("ascii") + b"\0"
                if len(text) != length:
                    fail(f"{msi}: its revision number is {length - 1} characters, and not a GUID's")
                data[at + 8:at + 8 + length] = text
                done.add(pid)
        if done != {REVISION, CREATED, SAVED}:
            fail(f"{msi}: its summary information lacks a date or the revision number")
        ole.write_stream(stream, bytes(data))


def build(manifest, archive, msi, epoch):
    """Builds MSI, the installer of the files INSTALLED of ARCHIVE, the
    zip, for the build that MANIFEST describes, dated EPOCH."""
    tools = manifest["tools"]
    version = manifest["version"]
    msi = Path(msi)
    with tempfile.TemporaryDirectory() as work:
        files = Path(work, "files")
        files.mkdir()
        with zipfile.ZipFile(archive) as zipped:
            for member in zipped.namelist():
                name = member.rsplit("/", 1)[-1]
                if name in INSTALLED:
                    (files / name).write_bytes(zipped.read(member))
        for name in INSTALLED:
            path = files / name
            if not path.is_file():
                fail(f"{archive} holds no {name}")
            # The cabinet keeps each file's date and attributes.
            path.chmod(0o644)
            os.utime(path, (epoch, epoch))
        built = Path(work, msi.name)
        run(tools["wixl"], "--arch", "x86", "--output", built, "--define", f"Version={version}",
            "--define", f"ProductCode={product_code(version)}", "--define", f"Publisher={PUBLISHER}",
            WXS, cwd=files)
        additions = ["-i", HERE / "Environment.idt"]
        for action, sequence in ENVIRONMENT_ACTIONS:
            additions += ["-q", f"INSERT INTO InstallExecuteSequence (Action, Sequence) VALUES ('{action}', {sequence})"]
        address = os.environ.get("RANDOM_REPORT_RELEASE_URL")
        if address:
            # As a table to import, which holds any address as it is.
            table = Path(work, "Property.idt")
            table.write_text(output(tools["msiinfo"], "export", built, "Property")
                             + f"ARPURLINFOABOUT\t{address}\r\n")
            additions += ["-i", table]
        run(tools["msibuild"], built, *additions)
        # Its package code names these contents: made with a placeholder
        # in its place first, then set.
        set_summary(built, epoch, "{" + "0" * 8 + "-0000" * 3 + "-" + "0" * 12 + "}")
        set_summary(built, epoch, guid(hashlib.sha256(built.read_bytes()).hexdigest()))
        msi.unlink(missing_ok=True)
        shutil.copyfile(built, msi)
