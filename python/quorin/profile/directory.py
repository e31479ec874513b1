"""A protein directory of profile files, made from one sequence: what quorin-profile,
quorin-predict and quorin-dataset share."""

import os
import shutil
import tempfile

from quorin.profile import search

PROFILE_FILES = ("pssm.txt", "mtx", "freqccw", "profw", "freqccwG")
KEPT_DIR = "psiblast"
WORK_PREFIX = ".quorin-profile-"
KEPT_FILES = (search.QUERY_FASTA, search.CHECKPOINT,
              search.ASCII_MATRIX, search.HIT_TABLE, search.LOG)


def write_result(result, keep, work):
    """The protein directory, complete, inside the work directory."""
    directory = os.path.join(work, "result")
    os.mkdir(directory)
    for name in PROFILE_FILES:
        with open(os.path.join(directory, name), "wb") as handle:
            handle.write(result.files[name])
    if keep:
        kept = os.path.join(directory, KEPT_DIR)
        os.mkdir(kept)
        for name in KEPT_FILES:
            os.rename(os.path.join(work, name), os.path.join(kept, name))
    return directory


def commit(directory, target):
    """A new protein directory appears whole by one rename; into an existing one
    each file is renamed over its old version, so other files there stay."""
    if not os.path.lexists(target):
        os.rename(directory, target)
        return
    if not os.path.isdir(target) or os.path.islink(target):
        raise OSError("%s exists and is not a directory" % target)
    for name in sorted(os.listdir(directory)):
        destination = os.path.join(target, name)
        if os.path.isdir(destination) and not os.path.islink(destination):
            shutil.rmtree(destination)
        os.replace(os.path.join(directory, name), destination)


def profile_into(record, settings, outdir, keep=False):
    """Searches RECORD and puts its five files into OUTDIR/<id>/ as a whole; the
    work directory OUTDIR/.quorin-profile-* goes afterwards, also after a failure."""
    work = tempfile.mkdtemp(prefix=WORK_PREFIX, dir=os.path.abspath(outdir))
    try:
        result = search.profile(record, settings, work)
        commit(write_result(result, keep, work), os.path.join(outdir, record.identifier))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return result
