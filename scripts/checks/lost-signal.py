#!/usr/bin/env python3
"""A program of the release layer, run through packaging/guard.py as
release.py is, whose signal lands where Python drops the exception that
the signal's handler raises: in a weakref's callback, as it may in an
import lock's. What MAIN then does is the case:

    lost-signal.py returns|exits|tool-fails

It returns as if all went well, exits as release.py's die() does, or runs
a tool that fails. In each case the program must still end by the signal
(status 143, one line that says so), as the transaction step checks.
"""
import os
import signal
import sys
import weakref
from pathlib import Path

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "packaging"))
import guard  # noqa: E402


class Held:
    pass


def main(argv):
    def dropped(reference):
        os.kill(os.getpid(), signal.SIGTERM)
        # The handler runs between two bytecodes, which this loop makes sure
        # of before the callback returns.
        for _ in range(1000):
            pass

    held = Held()
    reference = weakref.ref(held, dropped)
    del held
    if argv == ["exits"]:
        sys.exit("lost-signal.py: the build failed")
    if argv == ["tool-fails"]:
        guard.run("false")
    assert reference() is None


guard.guarded(main)
