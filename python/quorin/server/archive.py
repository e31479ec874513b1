"""A finished job of quorin-server as one .zip: per sequence its predictions
(tables, conversions, pictures) and the record of the model that made them, and a
summary.tsv as quorin-predict writes it, laid out as quorin-predict's OUTDIR.
The profiles are left out: they are most of a job's bytes (about 0.7 kB a residue
and sequence), and quorin-profile makes them again.

The files are named from the store's rows and opened beneath the job's directory
one component at a time without following a symbolic link, so that nothing
outside the job's directory can get in."""

import errno
import os
import stat
import zipfile

from quorin import pipeline
from quorin.server import results

# A file that is not there, is a symbolic link, or sits under something that is not
# a directory: left out.
NOT_THERE = (errno.ENOENT, errno.ELOOP, errno.ENOTDIR)
OPEN_FLAGS = os.O_RDONLY | os.O_NOFOLLOW | getattr(os, "O_CLOEXEC", 0)


def members(job, outdir):
    """The paths, relative to the job's directory, that the archive may hold."""
    found = []
    for sequence in job["sequences"]:
        name = sequence["name"]
        for made, _ in results.predictions(outdir, name):
            found += [pipeline.product("", name, made, kind) for kind in pipeline.PRODUCTS]
        found.append(results.model_record_file(name))
    return found


def summary(job, outdir):
    """summary.tsv of the job: a row per sequence and prediction, as quorin-predict
    writes it; a sequence that failed before any prediction has a row per program."""
    rows = []
    for sequence in job["sequences"]:
        made = [product for product, _ in results.predictions(outdir, sequence["name"])]
        rows += [pipeline.summary_row(sequence["name"], product, sequence["status"], sequence["error"] or "", outdir)
                 for product in made or results.programs_of(job["program"])]
    return pipeline.tsv(pipeline.SUMMARY_COLUMNS, rows)


def read_beneath(root, relative):
    """The bytes of the regular file RELATIVE beneath the directory ROOT (a
    descriptor), or None when it is not there or a link is on the way."""
    parts = relative.split("/")
    opened = []
    try:
        directory = root
        for part in parts[:-1]:
            directory = os.open(part, OPEN_FLAGS | os.O_DIRECTORY, dir_fd=directory)
            opened.append(directory)
        descriptor = os.open(parts[-1], OPEN_FLAGS, dir_fd=directory)
        opened.append(descriptor)
        if not stat.S_ISREG(os.fstat(descriptor).st_mode):
            return None
        with os.fdopen(os.dup(descriptor), "rb") as handle:
            return handle.read()
    except OSError as error:
        if error.errno in NOT_THERE:
            return None
        raise
    finally:
        for descriptor in opened:
            os.close(descriptor)


def write(handle, job, outdir, top):
    """Writes the archive of JOB, whose files are in OUTDIR, to HANDLE, every member
    under the folder TOP. OSError when OUTDIR is not there (the job was removed)."""
    root = os.open(outdir, OPEN_FLAGS | os.O_DIRECTORY)
    try:
        with zipfile.ZipFile(handle, "w", zipfile.ZIP_DEFLATED) as archive:
            archive.writestr(top + "/summary.tsv", summary(job, outdir))
            for relative in members(job, outdir):
                content = read_beneath(root, relative)
                if content is not None:
                    archive.writestr(top + "/" + relative, content)
    finally:
        os.close(root)
