"""From protein sequences to results: the profile, the prediction, the tables in
other tools' formats and a picture, all named after the FASTA identifier.

quorin-predict, the prediction workflow's FASTA mode and quorin-server all run
sequences through this module, with the same code as quorin-profile,
quorin-convert and quorin-picture and the programs themselves, so all of them
give the same bytes. Per sequence, under OUTDIR:

  OUTDIR/<id>/pssm.txt mtx freqccw profw freqccwG   the profile, as quorin-profile writes it
  OUTDIR/<id>/<id>.<program>.table                  the program's prediction table
  OUTDIR/<id>/<id>.<program>.ss2 .horiz .fasta      its conversions
  OUTDIR/<id>/<id>.<program>.png .svg               its picture

Every file appears under its name only when complete, so a file that exists is
finished and a second run makes only what is missing. A failure's reason names
files relative to OUTDIR, never by a path of the machine that ran it.
"""

import concurrent.futures
import copy
import os
import re
import shutil
import subprocess
import tempfile
import time

from quorin import children, convert, formats, tool
from quorin.plot import picture
from quorin.profile import search
from quorin.profile.directory import PROFILE_FILES, WORK_PREFIX, profile_into
from quorin.tool import ToolError

PROGRAMS = ("quorin3", "quorin6")
CONVERSIONS = ("ss2", "horiz", "fasta")
PICTURES = ("png", "svg")
PRODUCTS = ("table",) + CONVERSIONS + PICTURES
SUMMARY_COLUMNS = ("identifier", "program", "length", "status", "H", "E", "C", "confidence", "reason")
REJECTED_COLUMNS = ("identifier", "line", "reason")
TEMPORARY_PREFIX = ".quorin-predict."
# The temporary file quorin3 and quorin6 write their table through: "." + name +
# ".tmp" + process id + "_" + attempt; a program ended early leaves it.
PROGRAM_TEMPORARY = re.compile(r"\..+\.tmp[0-9]+_[0-9]+")
STOPPED_REASON = "the run was stopped before this sequence finished; a rerun continues"
UNFINISHED_REASON = "left unfinished by an earlier run; run quorin-predict on its FASTA again"
LOCK = ".quorin-predict-lock"

# The package stands in python/ of the source tree, whose programs are built into
# build/, or in share/quorin/python of an installation, whose programs are in bin/.
# The build tree's commands reach the source tree's package through a link.
PACKAGE_TOP = os.path.normpath(os.path.join(os.path.dirname(os.path.realpath(__file__)),
                                            os.pardir, os.pardir))
IN_SOURCE_TREE = os.path.isfile(os.path.join(PACKAGE_TOP, "CMakeLists.txt"))
if IN_SOURCE_TREE:
    TOOL_DIRS = [os.path.join(PACKAGE_TOP, "build")]
    WEIGHTS_DIR = os.path.join(PACKAGE_TOP, "examples", "weights")
else:
    TOOL_DIRS = [os.path.normpath(os.path.join(PACKAGE_TOP, os.pardir, os.pardir, "bin"))]
    WEIGHTS_DIR = os.path.join(PACKAGE_TOP, "weights")


class PipelineError(ToolError):
    pass


# A build directory whose programs come first, wherever it stands: CTest sets it
# for the tests of its own build.
BUILD_VARIABLE = "QUORIN_BUILD"


def tool_dirs():
    chosen = os.environ.get(BUILD_VARIABLE)
    return ([chosen] if chosen else []) + TOOL_DIRS


def find_executable(name):
    """The program NAME in $QUORIN_BUILD, among quorin's own tools, then on PATH."""
    for directory in tool_dirs():
        candidate = os.path.join(directory, name)
        if os.path.isfile(candidate) and os.access(candidate, os.X_OK):
            return candidate
    found = shutil.which(name)
    if found is None:
        raise PipelineError("%s is neither in %s nor on PATH; build it (cmake --build build) "
                            "or install quorin" % (name, " or ".join(tool_dirs())))
    return found


def bundled_weights(program):
    return os.path.join(WEIGHTS_DIR, program + ".wgt")


def parse_weights(text, programs):
    """Program -> weight file from FILE (one program) or quorin3=FILE,quorin6=FILE; the
    bundled example weights for a program not named."""
    weights = {program: bundled_weights(program) for program in programs}
    if not text:
        return weights
    if "=" not in text:
        if len(programs) != 1:
            raise PipelineError("--weights FILE names one weight file, but %s run; give "
                                "--weights %s" % (" and ".join(programs),
                                                  ",".join(p + "=FILE" for p in programs)))
        weights[programs[0]] = text
        return weights
    for item in text.split(","):
        program, _, path = item.partition("=")
        if program not in programs or not path:
            raise PipelineError("--weights: expected PROGRAM=FILE with PROGRAM one of %s, found '%s'"
                                % (", ".join(programs), item))
        weights[program] = path
    return weights


class Setup:
    """What every sequence of a run shares."""

    def __init__(self, database, weights, threads=1, iterations=3, evalue=0.001, width=100):
        self.weights = {program: os.path.abspath(path) for program, path in weights.items()}
        self.programs = [program for program in PROGRAMS if program in weights]
        self.executables = {program: find_executable(program) for program in self.programs}
        for program, path in self.weights.items():
            if not os.path.isfile(path):
                raise PipelineError("weights of %s: %s is not a file" % (program, path))
        self.search = search_settings(database, threads, iterations, evalue)
        self.width = width


def search_settings(database, threads, iterations=3, evalue=0.001):
    """psiblast's settings, once BLAST has found the database."""
    missing = search.missing_programs()
    if missing:
        raise PipelineError("%s not found on the PATH; install the Debian package %s"
                            % (" and ".join(missing), search.PACKAGE))
    resolved = search.resolve_database(database)
    version = search.check_database(resolved)
    return search.Settings(resolved, iterations, evalue, threads, version)


def product(outdir, identifier, program, kind):
    if kind in PROFILE_FILES:
        return os.path.join(outdir, identifier, kind)
    return os.path.join(outdir, identifier, "%s.%s.%s" % (identifier, program, kind))


def missing_products(outdir, identifier, programs):
    wanted = [product(outdir, identifier, None, name) for name in PROFILE_FILES]
    wanted += [product(outdir, identifier, program, kind) for program in programs for kind in PRODUCTS]
    return [path for path in wanted if not os.path.isfile(path)]


def predict(directory, executable, weights, table):
    """The program run in the protein's directory, as a user runs it; it writes
    TABLE only when complete."""
    environment = dict(os.environ, OMP_NUM_THREADS="1")
    result = children.run([executable, weights, os.path.abspath(table)], cwd=directory,
                          env=environment, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, text=True)
    if result.returncode != 0:
        lines = (result.stderr + result.stdout).strip().splitlines()
        raise PipelineError("%s failed (status %d): %s" % (os.path.basename(executable), result.returncode,
                                                          lines[-1] if lines else "no message"))


def write_conversions(table, identifier, paths):
    residues = convert.read_residues(table)
    for kind, path in paths.items():
        tool.write_whole(path, convert.FORMATS[kind](residues, identifier), TEMPORARY_PREFIX)


def draw_picture(table, identifier, prefix, width):
    """PREFIX.png and PREFIX.svg, drawn beside under a temporary name and renamed."""
    directory = os.path.dirname(prefix)
    work = tempfile.mkdtemp(prefix=TEMPORARY_PREFIX, dir=directory)
    try:
        drawn = picture.draw(formats.read_table(table), os.path.join(work, "picture"), identifier, width)
        for path, kind in zip(drawn, PICTURES):
            os.replace(path, "%s.%s" % (prefix, kind))
    finally:
        shutil.rmtree(work, ignore_errors=True)


def sequence_directories(outdir):
    return [entry for entry in os.scandir(outdir)
            if entry.is_dir(follow_symlinks=False) and not entry.name.startswith(".")]


def clear_leftovers(outdir):
    """Removes what a stopped run left in OUTDIR: temporary files and work directories."""
    for directory in [outdir] + [entry.path for entry in sequence_directories(outdir)]:
        for entry in os.scandir(directory):
            if entry.name.startswith((TEMPORARY_PREFIX, WORK_PREFIX)) or PROGRAM_TEMPORARY.fullmatch(entry.name):
                if entry.is_dir(follow_symlinks=False):
                    shutil.rmtree(entry.path, ignore_errors=True)
                else:
                    os.unlink(entry.path)


class Outcome:
    def __init__(self, record, status, reason="", seconds=0.0, profile_seconds=0.0):
        self.record = record
        self.status = status                # done, failed, rejected or stopped
        self.reason = reason
        self.seconds = seconds              # spent in this run; 0 when found finished
        self.profile_seconds = profile_seconds


def reason_of(error, outdir):
    """Why a sequence failed, for its record and the pages of a server: a full disk
    by that name, a system error by its own words and the file relative to OUTDIR,
    and no path of this machine (paths under OUTDIR become relative to it)."""
    if search.reason(error) == search.NO_SPACE:
        return search.NO_SPACE
    if isinstance(error, OSError) and error.strerror:
        name = error.filename if isinstance(error.filename, str) else None
        text = "%s: %s" % (error.strerror, name) if name else error.strerror
    else:
        text = str(error)
    for prefix in {os.path.abspath(outdir), os.path.realpath(outdir)}:
        text = text.replace(prefix + os.sep, "")
    return text


def run_sequence(record, setup, outdir, threads):
    """Makes whatever of RECORD's results is missing, with psiblast on THREADS
    threads; an Outcome, never an exception. A run told to stop starts nothing."""
    if children.stopping():
        return Outcome(record, "stopped", STOPPED_REASON)
    settings = copy.copy(setup.search)
    settings.threads = threads
    started = time.monotonic()
    profile_seconds = 0.0
    identifier = record.identifier
    try:
        if any(not os.path.isfile(product(outdir, identifier, None, name)) for name in PROFILE_FILES):
            profile_into(record, settings, outdir)
            profile_seconds = time.monotonic() - started
        directory = os.path.join(outdir, identifier)
        for program in setup.programs:
            path = lambda kind: product(outdir, identifier, program, kind)
            if not os.path.isfile(path("table")):
                predict(directory, setup.executables[program], setup.weights[program], path("table"))
            missing = {kind: path(kind) for kind in CONVERSIONS if not os.path.isfile(path(kind))}
            if missing:
                write_conversions(path("table"), identifier, missing)
            if any(not os.path.isfile(path(kind)) for kind in PICTURES):
                draw_picture(path("table"), identifier, os.path.join(directory, "%s.%s" % (identifier, program)),
                             setup.width)
    except (ToolError, OSError, subprocess.SubprocessError) as error:
        # On Ctrl-C the terminal signals every program of the run, gnuplot too.
        status = "stopped" if children.stopping() or isinstance(error, children.Stopped) else "failed"
        reason = STOPPED_REASON if status == "stopped" else reason_of(error, outdir)
        return Outcome(record, status, reason, time.monotonic() - started, profile_seconds)
    return Outcome(record, "done", "", time.monotonic() - started, profile_seconds)


def run(records, setup, outdir, jobs, report=None, cores=None):
    """Outcomes of RECORDS in file order: JOBS sequences side by side, REPORT(outcome)
    called as each ends. Records with a problem are rejected; finished ones are done."""
    outcomes = {}
    todo = []
    for index, record in enumerate(records):
        if record.problem:
            outcomes[index] = Outcome(record, "rejected", record.problem)
        elif not missing_products(outdir, record.identifier, setup.programs):
            outcomes[index] = Outcome(record, "done")
        else:
            todo.append(index)
    # psiblast's threads share the cores with the sequences that run side by side:
    # one each when every core has its sequence, more for the few of a small run.
    cores = cores or os.cpu_count() or 1
    threads = max(1, cores // max(1, min(jobs, len(todo))))
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, jobs)) as pool:
        running = {pool.submit(run_sequence, records[index], setup, outdir, threads): index
                   for index in todo}
        for finished in concurrent.futures.as_completed(running):
            outcome = finished.result()
            outcomes[running[finished]] = outcome
            if report is not None:
                report(outcome)
    return [outcomes[index] for index in range(len(records))]


def table_figures(table):
    """Length, the shares of H, E and C, and the mean confidence (0 to 9, as in .horiz)."""
    residues = convert.read_residues(table)
    length = len(residues)
    shares = ["%.3f" % (sum(r.predicted == c for r in residues) / length if length else 0.0)
              for c in formats.CLASSES]
    confidence = sum(r.confidence() for r in residues) / length if length else 0.0
    return [str(length)] + shares + ["%.2f" % confidence]


def summary_row(identifier, program, status, reason, outdir):
    table = product(outdir, identifier, program, "table")
    figures = ["-"] * 5
    if os.path.isfile(table):
        try:
            figures = table_figures(table)
        except formats.FormatError:
            pass
    return [identifier, program, figures[0], status] + figures[1:] + [" ".join(reason.split()) or "-"]


def found_rows(identifier, outdir):
    """The rows of what OUTDIR/IDENTIFIER holds: per program with a table, done when
    all its files are there; a profile without a table is one unfinished row."""
    made = [program for program in PROGRAMS if os.path.isfile(product(outdir, identifier, program, "table"))]
    if not made and not any(os.path.isfile(product(outdir, identifier, None, name)) for name in PROFILE_FILES):
        return []
    rows = []
    for program in made or ["-"]:
        complete = bool(made) and not missing_products(outdir, identifier, [program])
        rows.append(summary_row(identifier, program, "done" if complete else "unfinished",
                                "" if complete else UNFINISHED_REASON, outdir))
    return rows


def summary(outcomes, programs, outdir):
    """A row per sequence and program: this run's records in file order, then
    what OUTDIR holds from earlier runs (other sequences, other programs) by name."""
    rows = [summary_row(outcome.record.identifier or "-", program, outcome.status, outcome.reason, outdir)
            for outcome in outcomes for program in programs]
    named = {outcome.record.identifier for outcome in outcomes}
    for name in sorted(entry.name for entry in sequence_directories(outdir)):
        found = found_rows(name, outdir)
        rows += [row for row in found if row[1] not in programs and row[1] != "-"] if name in named else found
    return rows


def tsv(columns, rows):
    return "".join("\t".join(str(field) for field in row) + "\n" for row in [list(columns)] + rows)


def check_reports(outdir):
    """Refuses an OUTDIR whose summary.tsv or rejected.tsv quorin did not write
    (its first line is not quorin's header), rather than replace it."""
    for name, columns in (("summary.tsv", SUMMARY_COLUMNS), ("rejected.tsv", REJECTED_COLUMNS)):
        path = os.path.join(outdir, name)
        if not os.path.lexists(path):
            continue
        try:
            with open(path, "rb") as handle:
                first = handle.readline()
        except OSError as error:
            raise PipelineError("cannot read %s: %s" % (path, error.strerror or error))
        if first != tsv(columns, []).encode("ascii"):
            raise PipelineError("%s was not written by quorin (its first line is not '%s'); move it "
                                "away or give another output directory"
                                % (path, "\\t".join(columns)))


def write_reports(outcomes, programs, outdir):
    """OUTDIR/summary.tsv, a row per sequence and program, and OUTDIR/rejected.tsv,
    the records of this run that could not be searched."""
    tool.write_whole(os.path.join(outdir, "summary.tsv"), tsv(SUMMARY_COLUMNS, summary(outcomes, programs, outdir)),
                     TEMPORARY_PREFIX)
    rejected = [[o.record.identifier or "-", o.record.line, " ".join(o.reason.split())]
                for o in outcomes if o.status == "rejected"]
    tool.write_whole(os.path.join(outdir, "rejected.tsv"), tsv(REJECTED_COLUMNS, rejected), TEMPORARY_PREFIX)
