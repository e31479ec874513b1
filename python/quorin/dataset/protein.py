"""The six files of one chain: its five profile files, made as quorin-profile makes
them, and its sec.dat. The protein directory appears whole by one rename, or
not at all, and a directory made for the same chain and settings is never made
again."""

import glob
import json
import os
import shutil
import tempfile

from quorin import formats, tool
from quorin.profile import search
from quorin.profile.directory import PROFILE_FILES

SIX_FILES = PROFILE_FILES + ("sec.dat",)


def write_files(directory, files):
    os.mkdir(directory)
    for name, content in files.items():
        with open(os.path.join(directory, name), "wb") as handle:
            handle.write(content)


def work_prefix(identifier):
    return ".quorin-dataset-%s+" % identifier


def stamp_of(identifier, sequence, codes, settings):
    """What the directory is made of: the chain and the recipe of its profiles."""
    return json.dumps({"identifier": identifier, "sequence": sequence, "codes": codes,
                       "database": settings.database, "iterations": settings.iterations,
                       "evalue": settings.evalue}, sort_keys=True) + "\n"


def made_before(target, stamp_path, stamp):
    """Whether TARGET is complete and was made from STAMP. The stamp is written after
    an older directory is gone and before the new one is renamed into place, so a
    directory found beside a matching stamp is the one made for it."""
    try:
        with open(stamp_path) as handle:
            if handle.read() != stamp:
                return False
    except FileNotFoundError:
        return False
    return all(os.path.isfile(os.path.join(target, name)) for name in SIX_FILES)


def make(identifier, sequence, codes, settings, outdir, stamp_path):
    """Writes OUTDIR/IDENTIFIER with the six files; returns None, or why it failed.
    A run killed after the directory was complete (before the workflow noted its
    job done) finds it through STAMP_PATH and leaves it as it is. What a killed
    run left half made (its work directory, or a directory of an older chain of
    the name) is removed first."""
    target = os.path.join(outdir, identifier)
    stamp = stamp_of(identifier, sequence, codes, settings)
    if made_before(target, stamp_path, stamp):
        return None
    for stale in glob.glob(os.path.join(glob.escape(outdir), glob.escape(work_prefix(identifier)) + "*")):
        shutil.rmtree(stale, ignore_errors=True)
    work = tempfile.mkdtemp(prefix=work_prefix(identifier), dir=outdir)
    try:
        record = formats.Record(identifier, 0)
        record.sequence = sequence
        result = search.profile(record, settings, work)
        files = {name: result.files[name] for name in PROFILE_FILES}
        files["sec.dat"] = formats.secdat_text(sequence, codes).encode("ascii")
        directory = os.path.join(work, "protein")
        write_files(directory, files)
        if os.path.lexists(target):
            shutil.rmtree(target)
        os.makedirs(os.path.dirname(stamp_path), exist_ok=True)
        tool.write_whole(stamp_path, stamp, ".quorin-dataset.")
        os.rename(directory, target)
    except (tool.ToolError, OSError) as error:
        return "profile: %s" % error
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return None
