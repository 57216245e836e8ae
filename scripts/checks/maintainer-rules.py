#!/usr/bin/env python3
"""Checks the packaging's rules for the maintainer that
RANDOM_REPORT_MAINTAINER names, on a table of cases: the one form it
takes, one line "Name <address>", so that no setting can add a line or a
field to a Debian control file or a tag to an RPM's header; and which
addresses are at domains kept for examples and tests (RFC 2606, RFC
6761), which mark a release not for publication, told from addresses
that only look like them.

    maintainer-rules.py

It prints each case that the rules get wrong and exits 1, or prints one
line and exits 0.
"""
import sys
from pathlib import Path

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "packaging"))
from release_kit import maintainer_reserved, maintainer_valid, report  # noqa: E402

# (setting, whether it is of the form)
FORMS = [
    ("Jane Doe <jane@example.org>", True),
    ("Zoë Ångström <zoe@mail.example.net>", True),
    ("jane@example.org", False),
    ("<jane@example.org>", False),
    ("Jane Doe <jane>", False),
    ("Jane Doe <jane@doe@example.org>", False),
    ("Jane Doe <jane doe@example.org>", False),
    ("Jane Doe <jane@example.org> trailing", False),
    ("Jane Doe <jane@example.org>\nX-Evil: field", False),
    ("Jane\nDoe <jane@example.org>", False),
    ("Jane\tDoe <jane@example.org>", False),
]
# (address, whether it is at a reserved domain)
ADDRESSES = [
    ("someone@example.org", True),
    ("someone@EXAMPLE.COM", True),
    ("someone@mail.example.net", True),
    ("someone@host.example", True),
    ("someone@host.invalid", True),
    ("someone@host.test", True),
    ("someone@localhost", True),
    ("someone@example.company", False),
    ("someone@examples.org", False),
    ("someone@random-report.org", False),
]

faults = [f"{setting!r} is taken as {'not ' if valid else ''}of the form 'Name <address>'"
          for setting, valid in FORMS if maintainer_valid(setting) != valid]
faults += [f"the address {address} is taken as {'open' if reserved else 'reserved'}"
           for address, reserved in ADDRESSES if maintainer_reserved(f"A <{address}>") != reserved]
report(faults, f"maintainer rules OK: {len(FORMS)} settings and {len(ADDRESSES)} addresses told apart")
