#!/usr/bin/python3
"""Runs piuparts with its arguments, in a user namespace as well as as root.

Debian 12's piuparts (1.1.7) makes /dev/null and /dev/ptmx in each chroot
it unpacks with mknod, which the kernel refuses in every user namespace: a
node there could open any device. Where piuparts does not bind the
machine's nodes itself when mknod is refused, as Debian 13's (1.6.0) does,
this has each chroot bind them, as rootless containers do, with piuparts'
own mount(), which records them, so that piuparts unmounts them itself
before it removes the chroot. As root the binds are harmless. Run it where
`scripts/debian-root.sh as-root` puts it: as the root of a mount and PID
namespace of its own.

usage: piuparts-in-namespace.py PIUPARTS-ARGUMENT...
"""
import os
import runpy
import shutil
import sys

program = shutil.which("piuparts")
if program is None:
    sys.exit("piuparts-in-namespace: piuparts not found (package piuparts)")
piuparts = runpy.run_path(program, run_name="piuparts")
Chroot = piuparts["Chroot"]
mount_proc = Chroot.mount_proc

# What a minimal system opens: apt, dpkg and maintainer scripts.
NODES = ("null", "zero", "full", "random", "urandom", "tty")


def mount_proc_with_nodes(self):
    for node in NODES:
        path = self.relative("dev/" + node)
        if not os.path.lexists(path):
            open(path, "x").close()
        self.mount("/dev/" + node, "/dev/" + node, opts="bind", no_mkdir=True)
    # The pseudo-terminals' own multiplexer, in the devpts that piuparts
    # mounts: a link finds it there, and piuparts makes no node.
    ptmx = self.relative("dev/ptmx")
    if not os.path.lexists(ptmx):
        os.symlink("pts/ptmx", ptmx)
    mount_proc(self)


# A piuparts that binds the nodes itself keeps a table of them.
if "chardevices" not in Chroot.configure_chroot.__code__.co_varnames:
    Chroot.mount_proc = mount_proc_with_nodes
sys.argv[0] = program
piuparts["main"]()
