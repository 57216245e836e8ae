#!/usr/bin/python3
"""apt-transport-in-toto's apt method, as Debian ships it, run with a
shorter switch interval between Python's threads: the check's roots
name this as the intoto method (Dir::Bin::Methods::intoto).

Its main loop (0.1.1) polls its two queues without ever waiting, and so
holds the interpreter's lock while its reader threads wait for it, one
switch interval (5 ms) for each line that apt or the http method sends:
apt's configuration alone, hundreds of lines, takes it a minute, at a
whole CPU. With a switch interval of 50 µs the same code takes a second.
"""
import runpy
import sys

METHOD = "/usr/lib/apt/methods/intoto"
sys.setswitchinterval(0.00005)
# It finds the http method beside itself, by its own path.
sys.argv[0] = METHOD
runpy.run_path(METHOD, run_name="__main__")
