# Helpers shared by the prediction workflow (Snakefile) and the training
# workflow (train.smk): configuration, programs, protein lists.

import os
import sys

from snakemake.exceptions import WorkflowError

PROFILE_FILES = ["pssm.txt", "mtx", "freqccw", "profw", "freqccwG"]
WORKFLOW_DIR = os.path.abspath(workflow.basedir)
TOP = os.path.dirname(WORKFLOW_DIR)
# The Python package stands in python/ of the source tree and in
# share/quorin/python of an installation: TOP/python either way.
sys.path.insert(0, os.path.join(TOP, "python"))

from quorin import formats, pipeline  # noqa: E402


def setting(key, default=None):
    value = config.get(key, default)
    if value is None or str(value).strip() == "":
        raise WorkflowError("config key '%s' is required (--config %s=...)" % (key, key))
    return str(value)


def whole_number(key, default, least):
    text = setting(key, default)
    try:
        value = int(text)
    except ValueError:
        value = None
    if value is None or value < least:
        raise WorkflowError("config key '%s' must be a whole number of at least %d, not '%s'"
                            % (key, least, text))
    return value


def find_program(key, value):
    """An executable named by config KEY: a path (made absolute), or a name
    looked for where quorin-predict looks for its programs: $QUORIN_BUILD, this
    tree's build/ or the installation's bin/, then PATH."""
    if "/" not in value:
        try:
            return pipeline.find_executable(value)
        except pipeline.PipelineError as error:
            raise WorkflowError("%s: %s" % (key, error))
    value = os.path.abspath(value)
    if not os.access(value, os.X_OK) or os.path.isdir(value):
        raise WorkflowError("%s: %s is not an executable file" % (key, value))
    return value


def program_path(key, default):
    return find_program(key, setting(key, default))


def read_protein_list(path):
    """Name (directory basename) -> absolute directory, in list order, and
    name -> group (the optional second column; the name itself without one)."""
    try:
        listed = formats.read_protein_list(path)
    except formats.FormatError as error:
        raise WorkflowError(str(error))
    if listed and listed[0].directory.startswith(">"):
        raise WorkflowError("%s:%d: a FASTA header, but proteins= lists profile directories; give "
                            "sequences as fasta=%s (with db=DATABASE)" % (path, listed[0].line, path))
    proteins, groups, where = {}, {}, {}
    for protein in listed:
        number, entry = protein.line, protein.directory
        directory = os.path.abspath(entry)
        name = os.path.basename(directory)
        if not os.path.isdir(directory):
            raise WorkflowError("%s:%d: protein directory %s does not exist"
                                % (path, number, entry))
        if name == "ALL":
            raise WorkflowError("%s:%d: a protein directory may not be named ALL "
                                "(the summary uses that name for the whole set)" % (path, number))
        if name in proteins:
            raise WorkflowError("%s:%d: protein name %s is used twice: %s and %s "
                                "(the name is the directory's basename)"
                                % (path, number, name, where[name], entry))
        proteins[name], where[name] = directory, "%s (line %d)" % (entry, number)
        groups[name] = protein.group or name
    if not proteins:
        raise WorkflowError("the protein list %s names no protein directory" % path)
    return proteins, groups


def refuse_blanks(paths):
    # quorin-eval reads blank-separated table/sec.dat pairs.
    for path in paths:
        if len(path.split()) != 1:
            raise WorkflowError("path with blanks not supported: '%s'" % path)

