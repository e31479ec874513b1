#!/usr/bin/env python3
"""A read-only mirror of a directory, mounted with FUSE, whose reads of some
files fail with EIO (Input/output error) part-way: the way NFS, Lustre or a
failing disk let a program down in the middle of a file.

    fuse_mirror.py SOURCE MOUNTPOINT [--fail NAME:OFFSET[:SPARED]]...

A file whose path under SOURCE ends with NAME gives its bytes before OFFSET;
the read that reaches OFFSET fails. With SPARED, the first SPARED openings of
the file read it whole. Runs in the foreground until unmounted.
"""
import argparse
import errno
import os
import threading

try:
    from fusepy import FUSE, FuseOSError, Operations
except ImportError:  # the module's name outside Debian
    from fuse import FUSE, FuseOSError, Operations


class Fault:
    def __init__(self, text):
        name, offset, *spared = text.split(":")
        self.name = name
        self.offset = int(offset)
        self.spared = int(spared[0]) if spared else 0
        self.opened = 0


class FailingMirror(Operations):
    def __init__(self, source, faults):
        self.source = source
        self.faults = faults
        self.failing = {}  # open file handle -> the fault it meets
        self.lock = threading.Lock()

    def _real(self, path):
        return os.path.join(self.source, path.lstrip("/"))

    def getattr(self, path, fh=None):
        st = os.lstat(self._real(path))
        keys = ("st_mode", "st_size", "st_nlink", "st_uid", "st_gid", "st_atime", "st_mtime", "st_ctime")
        return {key: getattr(st, key) for key in keys}

    def readdir(self, path, fh):
        return [".", ".."] + os.listdir(self._real(path))

    def readlink(self, path):
        return os.readlink(self._real(path))

    def open(self, path, flags):
        if flags & (os.O_WRONLY | os.O_RDWR):
            raise FuseOSError(errno.EROFS)
        fh = os.open(self._real(path), os.O_RDONLY)
        with self.lock:
            for fault in self.faults:
                if path.endswith(fault.name):
                    fault.opened += 1
                    if fault.opened > fault.spared:
                        self.failing[fh] = fault
        return fh

    def read(self, path, size, offset, fh):
        fault = self.failing.get(fh)
        if fault is not None and offset + size > fault.offset:
            if offset >= fault.offset:
                raise FuseOSError(errno.EIO)
            size = fault.offset - offset
        return os.pread(fh, size, offset)

    def release(self, path, fh):
        with self.lock:
            self.failing.pop(fh, None)
        os.close(fh)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("source")
    parser.add_argument("mountpoint")
    parser.add_argument("--fail", action="append", default=[], metavar="NAME:OFFSET[:SPARED]")
    args = parser.parse_args()
    mirror = FailingMirror(os.path.abspath(args.source), [Fault(text) for text in args.fail])
    # direct_io: reads reach the mirror as the program asks for them, and a
    # short read stays short instead of being filled with zeros.
    FUSE(mirror, args.mountpoint, foreground=True, ro=True, direct_io=True, nothreads=True)


if __name__ == "__main__":
    main()
