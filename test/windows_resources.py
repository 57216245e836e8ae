"""Checks the resources of the built Windows executable: its version
information carries the project's version and names, and its manifest,
resource 1 of type RT_MANIFEST, asks to run as the invoking user.

usage: windows_resources.py EXE VERSION DESCRIPTION
"""

import sys
import xml.etree.ElementTree as ET

import pefile

RT_MANIFEST = 24
ASM_V3 = "{urn:schemas-microsoft-com:asm.v3}"


def fail(message):
    print(f"FAIL: {message}", file=sys.stderr)
    sys.exit(1)


def string_table(pe):
    strings = {}
    for file_info in getattr(pe, "FileInfo", []):
        for entry in file_info:
            for table in getattr(entry, "StringTable", []):
                strings.update(
                    (key.decode(), value.decode()) for key, value in table.entries.items()
                )
    return strings


def fixed_version(high, low):
    return ".".join(
        str(part)
        for part in (high >> 16, high & 0xFFFF, low >> 16, low & 0xFFFF)
    )


def manifest(pe):
    for kind in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if kind.id != RT_MANIFEST:
            continue
        for name in kind.directory.entries:
            if name.id != 1:
                continue
            data = name.directory.entries[0].data.struct
            return pe.get_data(data.OffsetToData, data.Size)
    return None


def main():
    if len(sys.argv) != 4:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    exe, version, description = sys.argv[1:]
    # A project version of 1.0.0 is the Windows file version 1.0.0.0.
    parts = (version.split(".") + ["0"] * 4)[:4]
    file_version = ".".join(parts)

    pe = pefile.PE(exe)
    if not hasattr(pe, "DIRECTORY_ENTRY_RESOURCE"):
        fail(f"{exe} has no resources")

    fixed = pe.VS_FIXEDFILEINFO[0]
    for field, high, low in (
        ("file", fixed.FileVersionMS, fixed.FileVersionLS),
        ("product", fixed.ProductVersionMS, fixed.ProductVersionLS),
    ):
        found = fixed_version(high, low)
        if found != file_version:
            fail(f"the fixed {field} version is {found}, expected {file_version}")

    expected = {
        "FileVersion": file_version,
        "ProductVersion": file_version,
        "FileDescription": description,
        "ProductName": "random-report",
        "InternalName": "random-report",
        "OriginalFilename": "random-report.exe",
    }
    strings = string_table(pe)
    for key, value in expected.items():
        if strings.get(key) != value:
            fail(f"{key} is {strings.get(key)!r}, expected {value!r}")
    if not strings.get("LegalCopyright", "").startswith("Copyright "):
        fail(f"LegalCopyright is {strings.get('LegalCopyright')!r}")

    text = manifest(pe)
    if text is None:
        fail("no manifest: resource 1 of type RT_MANIFEST is missing")
    levels = [
        element.get("level")
        for element in ET.fromstring(text).iter(f"{ASM_V3}requestedExecutionLevel")
    ]
    if levels != ["asInvoker"]:
        fail(f"the manifest asks for the execution levels {levels}, expected ['asInvoker']")
    print(f"PASS: {exe} is version {file_version} and runs as its invoker")


if __name__ == "__main__":
    main()
