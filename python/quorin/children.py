"""The programs a run starts (makeblastdb, psiblast, quorin3, quorin6) and the stop
that ends them: a run told to stop (Ctrl-C) ends the programs it is waiting for
at once, instead of letting each finish, and starts no more."""

import signal
import subprocess
import threading

from quorin.tool import ToolError

# Reentrant: the stop comes from a signal handler, which runs in the main thread
# whatever that thread holds at the time.
_lock = threading.RLock()
_running = set()
_asked = threading.Event()
# A program ended by these signals was told to stop, by us or, on Ctrl-C, by the
# terminal, which signals the whole process group.
STOP_SIGNALS = (signal.SIGINT, signal.SIGTERM)


class Stopped(ToolError):
    """The run was told to stop before this program finished."""

    def __init__(self, program):
        super().__init__("%s was stopped before it finished" % program)


def run(command, **options):
    """subprocess.run(COMMAND, **OPTIONS) that a stop ends: Stopped is raised when a
    stop was asked before the program ended or it died of a stop signal."""
    with _lock:
        if _asked.is_set():
            raise Stopped(command[0])
        child = subprocess.Popen(command, **options)
        _running.add(child)
    try:
        stdout, stderr = child.communicate()
    finally:
        with _lock:
            _running.discard(child)
        if child.returncode is None:
            child.kill()
            child.wait()
    if _asked.is_set() or -child.returncode in STOP_SIGNALS:
        raise Stopped(command[0])
    return subprocess.CompletedProcess(command, child.returncode, stdout, stderr)


def stop():
    """Ends every running program and refuses to start more."""
    with _lock:
        _asked.set()
        for child in _running:
            child.terminate()


def stopping():
    return _asked.is_set()
