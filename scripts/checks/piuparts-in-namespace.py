#!/usr/bin/python3
"""Runs piuparts with its arguments, in a user namespace as well as as root.

piuparts makes /dev/null and /dev/ptmx in each chroot it unpacks with
mknod, which the kernel refuses in every user namespace: a node there
could open any device. This has each chroot bind this machine's nodes
instead, as rootless containers do, with piuparts' own mount(), which
records them, so that piuparts unmounts them itself before it removes the
chroot. As root the binds are harmless. Run it where
`scripts/debian-root.sh as-root` puts it: as the root of a mount and PID
namespace of its own.

usage: piuparts-in-namespace.py PIUPARTS-ARGUMENT...
"""
import os
import runpy
import sys

piuparts = runpy.run_path("/usr/sbin/piuparts", run_name="piuparts")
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


Chroot.mount_proc = mount_proc_with_nodes
sys.argv[0] = "piuparts"
piuparts["main"]()
