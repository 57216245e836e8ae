#!/usr/bin/env python3
"""The check's steps' peak memory.

  peaks.py sample BUILD       while the check runs: once a second, the
                              resident memory of each running step (the
                              process that BUILD/STEP.pid names and its
                              descendants), the most of which it keeps in
                              BUILD/STEP.peak, in KiB
  peaks.py keep KEPT BUILD    writes BUILD/peaks.tsv: each step's peak, in
                              MiB, as this run measured it, and as KEPT has
                              it for the steps that did not run; copied
                              over KEPT, it is kept in the tree

One sampler reads /proc for every step at once, rather than each step's
own: the process list is long while the check runs.

usage: scripts/checks/peaks.py sample BUILD | keep KEPT BUILD
"""
import os
import pathlib
import signal
import sys
import time

PAGE_KIB = os.sysconf("SC_PAGE_SIZE") // 1024


def processes():
    """Each process's parent and resident memory, in KiB."""
    parent, resident = {}, {}
    for entry in os.scandir("/proc"):
        if not entry.name.isdigit():
            continue
        try:
            with open(f"/proc/{entry.name}/stat") as stat:
                # The name, in parentheses, may hold spaces: the fields follow it.
                fields = stat.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        pid = int(entry.name)
        parent[pid] = int(fields[1])
        resident[pid] = int(fields[21]) * PAGE_KIB
    return parent, resident


def sample(build):
    # An interrupt ends it as it ends the check, without a word.
    signal.signal(signal.SIGINT, signal.SIG_DFL)
    peaks = {}
    while True:
        steps = {}
        for pid_file in build.glob("*.pid"):
            try:
                steps[int(pid_file.read_text())] = pid_file.stem
            except (OSError, ValueError):
                continue
        if steps:
            parent, resident = processes()
            used = dict.fromkeys(steps, 0)
            for pid, kib in resident.items():
                ancestor = pid
                while ancestor > 1 and ancestor not in steps:
                    ancestor = parent.get(ancestor, 0)
                if ancestor in steps:
                    used[ancestor] += kib
            for pid, kib in used.items():
                name = steps[pid]
                if kib > peaks.get(name, 0):
                    peaks[name] = kib
                    (build / f"{name}.peak").write_text(f"{kib}\n")
        time.sleep(1)


def keep(kept, build):
    comments, peaks = [], {}
    for line in kept.read_text().splitlines():
        if line.startswith("#"):
            comments.append(line)
        elif line:
            name, mib = line.split("\t")
            peaks[name] = int(mib)
    for measured in sorted(build.glob("*.peak")):
        peaks[measured.stem] = max(1, -(-int(measured.read_text()) // 1024))
    (build / "peaks.tsv").write_text("\n".join(comments + [f"{name}\t{mib}" for name, mib in peaks.items()]) + "\n")


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "sample":
        sample(pathlib.Path(sys.argv[2]))
    elif len(sys.argv) == 4 and sys.argv[1] == "keep":
        keep(pathlib.Path(sys.argv[2]), pathlib.Path(sys.argv[3]))
    else:
        sys.exit(__doc__.strip().splitlines()[-1])


if __name__ == "__main__":
    main()
