"""What every command shares: the error that ends it with a message and exit
status 1, outputs that appear under their name only when complete, the lock
that keeps a second run out of a directory, and the check of a number option."""

import argparse
import fcntl
import os
import sys
import tempfile


class ToolError(Exception):
    """A failure to report as "PROGRAM: message" with exit status 1."""


def run(program, main, *arguments):
    """MAIN(*ARGUMENTS)'s exit status; a ToolError or OSError becomes "PROGRAM:
    message" and status 1, and so does standard output that cannot be written."""
    try:
        status = main(*arguments)
    except (ToolError, OSError) as error:
        sys.stderr.write("%s: %s\n" % (program, error))
        return 1
    try:
        sys.stdout.flush()
    except OSError as error:
        sys.stderr.write("%s: cannot write the output: %s\n" % (program, error))
        return 1
    return status


def write_whole(path, text, prefix):
    """TEXT into PATH through a temporary file (named PREFIX...) beside it, renamed
    into place once written and closed."""
    directory = os.path.dirname(os.path.abspath(path))
    handle = tempfile.NamedTemporaryFile("w", dir=directory, prefix=prefix, delete=False)
    try:
        with handle:
            handle.write(text)
        os.replace(handle.name, path)
    except OSError:
        os.unlink(handle.name)
        raise


def hold_lock(path, program, directory):
    """A lock on the file PATH that the system drops when this process ends, however
    it ends: a run that was killed leaves none behind, and two runs of PROGRAM never
    write DIRECTORY at once. Keep the returned handle open while writing."""
    handle = open(path, "w")
    try:
        fcntl.flock(handle, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except BlockingIOError:
        handle.close()
        raise ToolError("another %s is writing %s" % (program, directory))
    return handle


def positive(kind):
    """An argparse type: a KIND (int or float) above 0."""
    def convert(text):
        try:
            value = kind(text)
        except ValueError:
            raise argparse.ArgumentTypeError("'%s' is not a %s" % (text, kind.__name__))
        if not value > 0:
            raise argparse.ArgumentTypeError("'%s' must be above 0" % text)
        return value
    return convert
