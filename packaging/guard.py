"""How a program of the release layer ends: whole, or with nothing of it
left. scripts/release.py and packaging/release-files.py each run their
main through guarded():

    guard.guarded(main)

SIGHUP, SIGINT and SIGTERM end it with status 128 + N, even where the
exception the signal raises is dropped by Python and MAIN then returns or
fails; so do a fault of the
machine (a full disk, a file it may not write) and a tool that fails, in
one line that says what and where, with status 1. Either way every process
it started is ended, and every scratch folder it made is removed. The
tools it runs are given a temporary folder inside its scratch, so that what
they leave when they are ended goes with it. A traceback is left for a
fault of the program itself.

Independent of release_kit, which release.py imports from the commit it
makes the release of, while this comes from the checkout it runs from.
"""
import ctypes
import errno
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

PROGRAM = Path(sys.argv[0]).name
ENDING_SIGNALS = (signal.SIGHUP, signal.SIGINT, signal.SIGTERM)
# Faults that say the disk could not take what was written.
FULL = (errno.ENOSPC, errno.EDQUOT, errno.EFBIG)
# How long the processes it started have to end when asked.
GRACE = 2

_scratch = []
# Set once a signal has asked the program to end: a thread that starts
# tools asks it before it starts the next.
ENDING = threading.Event()
_ending_by = []


class Ended(BaseException):
    """A signal asked the program to end: no handler of Exception catches
    it, so that it unwinds every step."""

    def __init__(self, number):
        super().__init__(number)
        self.number = number


def _end(number, frame):
    # Once: the cleanup is not to be cut short by the signal repeated, as a
    # second Ctrl-C or a process group's signal would.
    for ending in ENDING_SIGNALS:
        signal.signal(ending, signal.SIG_IGN)
    _ending_by.append(number)
    ENDING.set()
    # At once, so that no thread waits for a tool that would run on.
    _signal(_descendants(), signal.SIGTERM)
    raise Ended(number)


def stop_if_ending():
    """Raises Ended if a signal has asked the program to end. The Ended
    that the signal raised is lost where it lands in code whose exceptions
    Python ignores (an import lock's or a weakref's callback, a __del__):
    a step that must not be taken after a signal asks this first."""
    if ENDING.is_set():
        raise Ended(_ending_by[0])


def _unraisable(unraisable):
    # That lost Ended is no fault to report: ENDING still holds it.
    if not isinstance(unraisable.exc_value, Ended):
        sys.__unraisablehook__(unraisable)


def run(*command, **options):
    """Runs a tool, each part of COMMAND made a string; a failure raises
    CalledProcessError, which guarded() tells in one line."""
    return subprocess.run([str(part) for part in command], check=True, **options)


def output(*command, **options):
    """What a tool that run() runs writes on its standard output, as text."""
    return run(*command, capture_output=True, text=True, **options).stdout


def scratch_folder(prefix, parent=None):
    """A new folder, in PARENT or the temporary folder, removed when the
    program ends, however it ends."""
    path = Path(tempfile.mkdtemp(prefix=prefix, dir=parent))
    _scratch.append(path)
    return path


def adopt_orphans():
    """Makes this process the one that the processes it started pass to
    when their parent ends before them (PR_SET_CHILD_SUBREAPER), so that a
    build whose cmake was ended is still found below it and ended too."""
    try:
        ctypes.CDLL(None, use_errno=True).prctl(36, 1, 0, 0, 0)
    except (OSError, AttributeError):
        pass


def _descendants():
    """The process ids of the living processes below this one."""
    parents = {}
    for entry in os.scandir("/proc"):
        if not entry.name.isdigit():
            continue
        try:
            stat = Path(entry.path, "stat").read_text()
        except OSError:
            continue
        state, parent = stat.rsplit(")", 1)[1].split()[:2]
        if state != "Z":
            parents[int(entry.name)] = int(parent)
    found, frontier = set(), {os.getpid()}
    while frontier:
        frontier = {pid for pid, parent in parents.items() if parent in frontier} - found
        found |= frontier
    return found


def _reap():
    """Collects the exit of every child that has ended."""
    try:
        while os.waitpid(-1, os.WNOHANG)[0]:
            pass
    except ChildProcessError:
        pass


def _signal(pids, number):
    for pid in pids:
        try:
            os.kill(pid, number)
        except ProcessLookupError:
            pass


def end_descendants(grace=GRACE):
    """Asks every process below this one to end, then kills those that
    have not within GRACE seconds."""
    deadline = time.monotonic() + grace
    kill = signal.SIGTERM
    while True:
        # The ended ones that passed to this process, collected, so that
        # none is left behind as a zombie.
        _reap()
        left = _descendants()
        if not left:
            return
        if time.monotonic() > deadline:
            kill = signal.SIGKILL
        _signal(left, kill)
        time.sleep(0.05)


def described(error):
    """An OSError in one line: what it could not do, where, and why."""
    if error.errno in FULL:
        where = error.filename2 or error.filename
        return f"cannot write{f' {where}' if where else ''}: {error.strerror}"
    if error.filename2:
        return f"{error.filename} -> {error.filename2}: {error.strerror}"
    if error.filename:
        return f"{error.filename}: {error.strerror}"
    return error.strerror or str(error)


def tool_failed(error):
    """A tool's failure, as subprocess's check raised it, in one line."""
    command = error.cmd if isinstance(error.cmd, (list, tuple)) else str(error.cmd).split()
    said = error.stderr or error.output or ""
    if isinstance(said, bytes):
        said = said.decode(errors="replace")
    last = [line for line in said.splitlines() if line.strip()][-1:]
    reason = f"exit status {error.returncode}" if error.returncode > 0 else f"ended by signal {-error.returncode}"
    return f"{Path(str(command[0])).name} failed ({reason}){f': {last[0].strip()}' if last else ''}"


def _outcome(error):
    """The exit status and the one line of an end by a signal, by the
    machine or by a tool."""
    if isinstance(error, Ended):
        return 128 + error.number, f"ended by {signal.Signals(error.number).name}; nothing of it is left"
    if isinstance(error, OSError):
        return 1, described(error)
    return 1, tool_failed(error)


def guarded(main):
    """Runs MAIN with the program's arguments, as the header says."""
    for number in ENDING_SIGNALS:
        signal.signal(number, _end)
    sys.unraisablehook = _unraisable
    adopt_orphans()
    ended_well, outcome = False, None
    try:
        tools_scratch = scratch_folder(f"{PROGRAM}.") / "tmp"
        tools_scratch.mkdir()
        os.environ["TMPDIR"] = tempfile.tempdir = str(tools_scratch)
        main(sys.argv[1:])
        stop_if_ending()
        ended_well = True
    except BaseException as error:
        # Held from here on, so that the cleanup runs to its end.
        signal.pthread_sigmask(signal.SIG_BLOCK, ENDING_SIGNALS)
        if ENDING.is_set() and not isinstance(error, Ended):
            # Whatever it failed on once a signal had come, a tool the
            # signal ended or a step after a lost Ended, the signal ended it.
            error = Ended(_ending_by[0])
        if not isinstance(error, (Ended, OSError, subprocess.CalledProcessError)):
            raise
        outcome = _outcome(error)
    finally:
        signal.pthread_sigmask(signal.SIG_BLOCK, ENDING_SIGNALS)
        if not ended_well:
            end_descendants()
        for path in reversed(_scratch):
            shutil.rmtree(path, ignore_errors=True)
    if outcome:
        status, message = outcome
        print(f"{PROGRAM}: {message}", file=sys.stderr)
        sys.exit(status)
