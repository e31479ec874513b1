"""The six files of one chain: its five profile files, made as quorin-profile makes
them, and its sec.dat. The protein directory appears whole by one rename, or
not at all."""

import glob
import os
import shutil
import tempfile

from quorin import formats, tool
from quorin.profile import search
from quorin.profile.command import PROFILE_FILES


def write_files(directory, files):
    os.mkdir(directory)
    for name, content in files.items():
        with open(os.path.join(directory, name), "wb") as handle:
            handle.write(content)


def work_prefix(identifier):
    return ".quorin-dataset-%s+" % identifier


def make(identifier, sequence, codes, settings, outdir):
    """Writes OUTDIR/IDENTIFIER with the six files; returns None, or why it failed.
    What a killed run left of the chain (its work directory, or a directory of its
    name) is removed first."""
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
        target = os.path.join(outdir, identifier)
        if os.path.lexists(target):
            shutil.rmtree(target)
        os.rename(directory, target)
    except (tool.ToolError, OSError) as error:
        return "profile: %s" % error
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return None
