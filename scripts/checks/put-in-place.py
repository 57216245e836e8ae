#!/usr/bin/env python3
"""Checks, from an strace of a release's own process, that it put the
release in place as a crash of the machine would have it survive: every
file and folder of it flushed to the disk, then one step that puts it in
DIST's place, then the folder that holds DIST flushed, so that the step
itself reaches the disk. Over a last release the one step is the exchange
of the two folders (renameat2 with RENAME_EXCHANGE), with which DIST names
one whole release or the other at every moment; a first release is one
rename.

    put-in-place.py TRACE DIST first|over

TRACE is what `strace -y -e trace=fsync,fdatasync,syncfs,sync,rename,
renameat,renameat2` wrote of the release (-y names each descriptor's
path); DIST is the release's folder as it is now. It prints each fault and
exits 1, or prints one line and exits 0.
"""
import os
import re
import sys
from pathlib import Path

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "packaging"))
from release_kit import report  # noqa: E402

CALL = re.compile(r"^(?:\d+ +)?(?P<name>\w+)\((?P<arguments>.*)\) += (?P<result>-?\d+)")
FLUSH = re.compile(r"^(?P<fd>\d+)<(?P<path>.*)>$")
STRING = re.compile(r'"((?:[^"\\]|\\.)*)"')


def unquoted(text):
    """A path as strace writes it, its escapes undone."""
    return re.sub(rb"\\(x[0-9a-f]{2}|[0-7]{1,3}|.)", lambda m: escape(m[1]), text.encode()).decode(
        errors="surrogateescape")


def escape(code):
    if code[:1] == b"x":
        return bytes([int(code[1:], 16)])
    if code[:1].isdigit():
        return bytes([int(code, 8)])
    return {b"n": b"\n", b"t": b"\t", b"r": b"\r"}.get(code, code)


def calls(trace):
    """(name, arguments, result) of each finished call in TRACE."""
    for line in Path(trace).read_text(errors="surrogateescape").splitlines():
        match = CALL.match(line)
        if match:
            yield match["name"], match["arguments"], int(match["result"])


def main(argv):
    if len(argv) != 3 or argv[2] not in ("first", "over"):
        sys.exit("usage: put-in-place.py TRACE DIST first|over")
    trace, dist, mode = argv[0], os.path.abspath(argv[1]), argv[2]
    faults = []
    flushed, syncfs_before, steps, after = set(), False, [], set()
    for name, arguments, result in calls(trace):
        if result != 0:
            continue
        if name in ("fsync", "fdatasync"):
            match = FLUSH.match(arguments)
            if match:
                (after if steps else flushed).add(unquoted(match["path"]))
        elif name in ("syncfs", "sync") and not steps:
            syncfs_before = True
        elif name.startswith("rename"):
            paths = [unquoted(path) for path in STRING.findall(arguments)]
            if dist in paths:
                steps.append((name, paths, "RENAME_EXCHANGE" in arguments))
    if len(steps) != 1:
        faults.append(f"the release is put in {dist}'s place in {len(steps)} steps, not one: "
                      + "; ".join(f"{name}({', '.join(paths)})" for name, paths, _ in steps))
    into = [paths[0] for _, paths, _ in steps if paths[1:2] == [dist]]
    if not into:
        faults.append(f"nothing was renamed to {dist}")
    else:
        # The folder that was made, as its last step into DIST names it.
        staged = into[-1]
        last_call, _, last_exchanges = steps[-1]
        if mode == "over" and not any(exchanges for _, _, exchanges in steps):
            faults.append(f"over the last release, the release is put in place by {last_call} without "
                          f"RENAME_EXCHANGE, which leaves a moment with no release at {dist}")
        if mode == "first" and last_exchanges:
            faults.append("a first release is put in place by an exchange, with no folder to exchange with")
        if not syncfs_before:
            missing = []
            for parent, folders, files in os.walk(dist):
                for entry in [parent, *(os.path.join(parent, file) for file in files)]:
                    if os.path.islink(entry):
                        continue
                    made = os.path.normpath(os.path.join(staged, os.path.relpath(entry, dist)))
                    if made not in flushed:
                        missing.append(os.path.relpath(entry, dist))
            if missing:
                faults.append(f"{len(missing)} files and folders of the release were not flushed before it was put "
                              f"in place: {' '.join(sorted(missing)[:10])}{' …' if len(missing) > 10 else ''}")
        if os.path.dirname(dist) not in after:
            faults.append(f"{os.path.dirname(dist)}, which holds the release, was not flushed after it was put in place")
    report(faults, f"put in place OK: {'every file flushed' if not syncfs_before else 'the file system flushed'}, "
                   f"then {'one exchange with the last release' if mode == 'over' else 'one rename'}, "
                   f"then the folder that holds it flushed")


if __name__ == "__main__":
    main(sys.argv[1:])
