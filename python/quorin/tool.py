"""What every command shares: the error that ends it with a message and exit
status 1, outputs that appear under their name only when complete, the lock
that keeps a second run out of a directory, and the check of a number option."""

import argparse
import fcntl
import os
import secrets
import sys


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
    into place once written and closed. The file is created with mode 0666 less
    the umask, as the programs and shell redirections create theirs."""
    directory = os.path.dirname(os.path.abspath(path))
    temporary, handle = create_beside(directory, prefix)
    try:
        with handle:
            handle.write(text)
        os.replace(temporary, path)
    except OSError:
        os.unlink(temporary)
        raise


def create_beside(directory, prefix):
    """(path, text handle) of a new file PREFIX<random> in DIRECTORY. tempfile's
    files are 0600 whatever the umask, so the name is drawn here and the kernel
    applies the umask to 0666."""
    for _ in range(100):
        path = os.path.join(directory, prefix + secrets.token_hex(6))
        try:
            descriptor = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o666)
        except FileExistsError:
            continue
        return path, os.fdopen(descriptor, "w")
    raise FileExistsError("%s: no free temporary name %s*" % (directory, prefix))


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
