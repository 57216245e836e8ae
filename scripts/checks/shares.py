#!/usr/bin/env python3
"""Checks that the shares of the check divide its steps, so that the
machines that run one share each run every step once: each step is in one
share, and each share holds every step that its own steps wait for, which
ctest would otherwise add to it, to run a second time.

usage: scripts/checks/shares.py BUILD COUNT   (BUILD: build/check)
"""
import json
import shutil
import subprocess
import sys
import tempfile


def steps(build, *options):
    """The steps that ctest runs with OPTIONS, those it adds for the
    fixtures of those picked among them."""
    shown = subprocess.run(["ctest", "--test-dir", build, "--show-only=json-v1", *options],
                           check=True, capture_output=True, text=True).stdout
    return [test["name"] for test in json.loads(shown)["tests"]]


def main():
    if len(sys.argv) != 3 or not sys.argv[2].isdigit():
        sys.exit(__doc__.strip().splitlines()[-1])
    count = int(sys.argv[2])
    # A copy of the list: ctest writes its log beside it, even to list the
    # steps, and the check's own run is writing that one.
    with tempfile.TemporaryDirectory() as build:
        shutil.copy(f"{sys.argv[1]}/CTestTestfile.cmake", build)
        check(build, count)


def check(build, count):
    every = steps(build)
    runs = {}
    for share in range(1, count + 1):
        for name in steps(build, "-L", f"^share-{share}$"):
            runs.setdefault(name, []).append(share)
    faults = [f"{name}: in no share" for name in every if name not in runs]
    faults += [f"{name}: in shares {', '.join(map(str, shares))}" for name, shares in runs.items()
               if len(shares) > 1]
    if faults:
        sys.exit("FAIL: the shares do not divide the steps:\n  " + "\n  ".join(faults))
    print(f"shares OK: each of the {len(every)} steps runs in one of the {count} shares")


if __name__ == "__main__":
    main()
