"""Runs psiblast for one sequence and turns its outputs into quorin's five files.

Every program is started with an argument vector, never through a shell, and
all of its files live in a work directory that the caller owns.
"""

import errno
import glob
import os
import re
import shutil
import subprocess

from quorin import children
from quorin.profile import compose
from quorin.profile.ascii_matrix import AsciiMatrixError, read_ascii_matrix
from quorin.profile.checkpoint import CheckpointError, read_checkpoint
from quorin.profile.hit_table import OUTFMT, HitTableError, last_round, read_rounds
from quorin.tool import ToolError, positive

PACKAGE = "ncbi-blast+"
PROGRAMS = ("psiblast", "makeblastdb", "blastdbcmd")
QUERY_FASTA = "query.fasta"
CHECKPOINT = "checkpoint.asn"
ASCII_MATRIX = "ascii_pssm.txt"
HIT_TABLE = "hits.tsv"
LOG = "psiblast.log"
SELF_DB = "self"
DATABASE_VARIABLE = "QUORIN_DB"
# A file system with less room than this after a failed search counts as full: a
# profile's search needs a few hundred kilobytes.
FULL_BELOW = 1 << 20
NO_SPACE = "no space left on the device"


class SearchError(ToolError):
    pass


class Settings:
    def __init__(self, database, iterations, evalue, threads, database_version=5):
        self.database = database
        self.iterations = iterations
        self.evalue = evalue
        self.threads = threads
        # psiblast searches a list of databases only when all are of one format
        # version, so the query's own database is built in the version of this one.
        self.database_version = database_version


class Result:
    def __init__(self, files, rounds, included):
        self.files = files            # file name -> its bytes
        self.rounds = rounds
        self.included = included


def add_database_option(parser):
    """--db of every command that searches, $QUORIN_DB by default."""
    parser.add_argument("--db", default=os.environ.get(DATABASE_VARIABLE),
                        help="protein BLAST database (default: $%s)" % DATABASE_VARIABLE)


def add_search_options(parser):
    """--db, --iterations and --evalue: the recipe of the profiles, which quorin-profile
    and quorin-dataset share."""
    add_database_option(parser)
    parser.add_argument("--iterations", type=positive(int), default=3,
                        help="psiblast rounds (default 3)")
    parser.add_argument("--evalue", type=positive(float), default=0.001,
                        help="E-value threshold for reporting and inclusion (default 0.001)")


def require_database(parser, args):
    if not args.db:
        parser.error("no database: give --db DBPATH or set %s" % DATABASE_VARIABLE)


def missing_programs():
    return [program for program in PROGRAMS if shutil.which(program) is None]


def resolve_database(database):
    """The database as psiblast, started in a work directory, must be told it: a path
    to files that exist is made absolute; a bare name BLAST looks up in $BLASTDB."""
    if '"' in database:
        raise SearchError("%s: a database path with '\"' cannot be handed to psiblast" % database)
    if glob.glob(glob.escape(database) + ".*"):
        return os.path.abspath(database)
    return database


def check_database(database):
    """The format version of the database (4 or 5); asks BLAST itself, which knows
    volumes, alias files and $BLASTDB."""
    result = subprocess.run(["blastdbcmd", "-db", '"%s"' % database, "-dbtype", "prot", "-info"],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if result.returncode != 0:
        reason = result.stderr.strip().splitlines()
        raise SearchError("%s: not a protein BLAST database (%s); build one with "
                          "quorin-make-db or makeblastdb -dbtype prot"
                          % (database, reason[-1] if reason else "blastdbcmd failed"))
    version = re.search(r"^BLASTDB Version: *([0-9]+)", result.stdout, re.MULTILINE)
    return int(version.group(1)) if version else 5


def disk_full(path):
    """Whether the file system of PATH has no room left. psiblast and makeblastdb
    say so in their own words (an LMDB error, a "write fault") or not at all:
    psiblast then ends with status 0 and leaves its files short."""
    try:
        status = os.statvfs(path)
    except OSError:
        return False
    return status.f_bavail * status.f_frsize < FULL_BELOW


def reason(error):
    """ERROR's message, a full disk or quota by that name."""
    if isinstance(error, OSError) and error.errno in (errno.ENOSPC, errno.EDQUOT):
        return NO_SPACE
    return str(error)


def logged_message(work):
    """The program's own message in the work directory's log: its last line that
    names an error, else its last line; file names without the work directory."""
    try:
        with open(os.path.join(work, LOG), errors="replace") as log:
            lines = [line.strip().replace(work + os.sep, "") for line in log if line.strip()]
    except OSError:
        return ""
    errors = [line for line in lines if "error" in line.lower()]
    return (errors or lines or [""])[-1]


def run(command, work, what):
    with open(os.path.join(work, LOG), "a") as log:
        result = children.run(command, cwd=work, stdout=log, stderr=subprocess.STDOUT)
    if result.returncode != 0:
        if disk_full(work):
            raise SearchError(NO_SPACE)
        raise SearchError("%s failed (status %d): %s" % (what, result.returncode,
                                                         logged_message(work) or "no message"))


def search(record, settings, work):
    """psiblast against the database and a one-sequence database of the query itself.

    The query always finds itself, as it did when the example data were made
    from a database that held their sequences: psiblast then always saves a
    matrix (from the query's own pseudocounts when nothing else is found),
    and the self-hit, identical to the query, adds nothing to it.
    """
    with open(os.path.join(work, QUERY_FASTA), "w") as handle:
        handle.write(">%s\n%s\n" % (record.identifier, record.sequence))
    run(["makeblastdb", "-in", QUERY_FASTA, "-dbtype", "prot", "-out", SELF_DB,
         "-blastdb_version", str(settings.database_version)], work, "makeblastdb")
    # psiblast splits its database list at blanks, except inside double quotes.
    databases = '"%s" "%s"' % (settings.database, os.path.join(work, SELF_DB))
    run(["psiblast", "-query", QUERY_FASTA, "-db", databases,
         "-num_iterations", str(settings.iterations),
         "-evalue", repr(settings.evalue), "-inclusion_ethresh", repr(settings.evalue),
         "-save_pssm_after_last_round", "-out_pssm", CHECKPOINT, "-out_ascii_pssm", ASCII_MATRIX,
         "-outfmt", OUTFMT, "-out", HIT_TABLE,
         "-num_threads", str(settings.threads)], work, "psiblast")


def same_residues(sequence, letters):
    # psiblast writes pyrrolysine (O) as X in its matrix.
    return len(sequence) == len(letters) and all(
        a == b or (a == "O" and b == "X") for a, b in zip(sequence, letters))


def read_outputs(record, settings, work):
    try:
        ascii_rows = read_ascii_matrix(os.path.join(work, ASCII_MATRIX))
        checkpoint = read_checkpoint(os.path.join(work, CHECKPOINT))
        last = last_round(os.path.join(work, HIT_TABLE), record.sequence, settings.evalue)
    except (AsciiMatrixError, CheckpointError, HitTableError) as error:
        raise SearchError(str(error))
    letters = "".join(row.letter for row in ascii_rows)
    if not same_residues(record.sequence, letters):
        raise SearchError("psiblast's matrix has the residues %s, the sequence is %s"
                          % (letters[:30], record.sequence[:30]))
    if len(checkpoint.scores) != len(record.sequence):
        raise SearchError("psiblast's checkpoint has %d positions, the sequence %d residues"
                          % (len(checkpoint.scores), len(record.sequence)))
    return ascii_rows, checkpoint, last


def found_nothing(work):
    """Whether psiblast's first round found no sequence at all, so that it had
    nothing to make a matrix from."""
    try:
        return read_rounds(os.path.join(work, HIT_TABLE))[0] == []
    except HitTableError:
        return False


def why_no_profile(record, settings, work, error):
    """What went wrong when psiblast ended well but left no usable matrix."""
    if disk_full(work):
        return NO_SPACE
    message = logged_message(work)
    if message.lower().startswith("error"):
        return "psiblast failed: %s" % message
    if not os.path.exists(os.path.join(work, ASCII_MATRIX)) and found_nothing(work):
        # The query always finds itself unless its own alignment does not reach
        # the E-value: too few residues, or too repetitive ones, for the size of
        # the database (with 165 million residues about 15 are needed).
        return ("too short or too repetitive for a profile: %d residues, and not even the sequence itself reaches "
                "the E-value %g against the database, so psiblast made no matrix"
                % (len(record.sequence), settings.evalue))
    return str(error).replace(work + os.sep, "")


def profile(record, settings, work):
    """Searches and composes the five files; "pssm.txt" holds psiblast's own bytes."""
    search(record, settings, work)
    try:
        ascii_rows, checkpoint, last = read_outputs(record, settings, work)
    except SearchError as error:
        raise SearchError(why_no_profile(record, settings, work, error))
    with open(os.path.join(work, ASCII_MATRIX), "rb") as handle:
        ascii_bytes = handle.read()
    sequence = record.sequence
    texts = {
        "mtx": compose.mtx(sequence, checkpoint, last.rounds, settings.evalue, last.included),
        "freqccw": compose.freqccw(sequence, ascii_rows),
        "profw": compose.profw(sequence, ascii_rows, checkpoint),
        "freqccwG": compose.freqccw_gaps(sequence, ascii_rows, last.gap_shares),
    }
    files = {"pssm.txt": ascii_bytes}
    files.update((name, text.encode("ascii")) for name, text in texts.items())
    return Result(files, last.rounds, last.included)
