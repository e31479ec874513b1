"""From protein sequences to results: the profile, the prediction, the tables in
other tools' formats and a picture, all named after the FASTA identifier.

quorin-predict, the prediction workflow's FASTA mode and quorin-server all run
sequences through this module, with the same code as quorin-profile,
quorin-convert and quorin-picture and the programs themselves, so all of them
give the same bytes. Per sequence, under OUTDIR:

  OUTDIR/<id>/pssm.txt mtx freqccw profw freqccwG   the profile, as quorin-profile writes it
  OUTDIR/<id>/<id>.<product>.table                  a prediction table
  OUTDIR/<id>/<id>.<product>.ss2 .horiz .fasta      its conversions
  OUTDIR/<id>/<id>.<product>.png .svg               its picture
  OUTDIR/<id>/<id>.model.json                       the weights each table was made with

A product is a program's name (quorin3, quorin6) for the first weight file of
that program, the name and -2, -3 ... for further ones, and "consensus" for the
mean of all of them when a run has more than one.

Every file appears under its name only when complete, so a file that exists is
finished and a second run makes only what is missing, and predicts again the
tables made with other weights. A failure's reason names files relative to
OUTDIR, never by a path of the machine that ran it.
"""

import concurrent.futures
import copy
import hashlib
import json
import os
import re
import shutil
import subprocess
import tempfile
import time

from quorin import children, consensus, convert, formats, segments, tool
from quorin.plot import picture
from quorin.profile import search
from quorin.profile.directory import PROFILE_FILES, WORK_PREFIX, profile_into
from quorin.tool import ToolError

PROGRAMS = ("quorin3", "quorin6")
# The programs a run uses when none is chosen: a program's name, or "both" for
# every program whose weights the model holds, with their consensus.
DEFAULT_PROGRAM = "quorin3"
CONSENSUS = "consensus"
PRODUCT_NAME = re.compile(r"(%s)(?:-([0-9]+))?|%s" % ("|".join(PROGRAMS), CONSENSUS))
CONVERSIONS = ("ss2", "horiz", "fasta")
PICTURES = ("png", "svg")
PRODUCTS = ("table",) + CONVERSIONS + PICTURES
SUMMARY_COLUMNS = ("identifier", "program", "length", "status", "H", "E", "C", "confidence", "model", "sha256",
                   "reason")
# The header of summary.tsv before it named the weights: such a file is quorin's
# own, and is rewritten with the new header.
PREVIOUS_SUMMARY_COLUMNS = ("identifier", "program", "length", "status", "H", "E", "C", "confidence", "reason")
REJECTED_COLUMNS = ("identifier", "line", "reason")
TEMPORARY_PREFIX = ".quorin-predict."
# The temporary file quorin3 and quorin6 write their table through: "." + name +
# ".tmp" + process id + "_" + attempt; a program ended early leaves it.
PROGRAM_TEMPORARY = re.compile(r"\..+\.tmp[0-9]+_[0-9]+")
STOPPED_REASON = "the run was stopped before this sequence finished; a rerun continues"
UNFINISHED_REASON = "left unfinished by an earlier run; run quorin-predict on its FASTA again"
LOCK = ".quorin-predict-lock"
# Why a sequence found in OUTDIR runs again.
MISSING, OTHER_WEIGHTS = "missing", "other weights"

# The package stands in python/ of the source tree, whose programs are built into
# build/, or in share/quorin/python of an installation, whose programs are in bin/.
# The build tree's commands reach the source tree's package through a link.
PACKAGE_TOP = os.path.normpath(os.path.join(os.path.dirname(os.path.realpath(__file__)),
                                            os.pardir, os.pardir))
IN_SOURCE_TREE = os.path.isfile(os.path.join(PACKAGE_TOP, "CMakeLists.txt"))
if IN_SOURCE_TREE:
    TOOL_DIRS = [os.path.join(PACKAGE_TOP, "build")]
    EXAMPLE_MODEL = os.path.join(PACKAGE_TOP, "examples", "weights")
else:
    TOOL_DIRS = [os.path.normpath(os.path.join(PACKAGE_TOP, os.pardir, os.pardir, "bin"))]
    EXAMPLE_MODEL = os.path.join(PACKAGE_TOP, "weights")
# A model is a folder holding quorin3.wgt and/or quorin6.wgt, named by its base name.
BUNDLED_MODEL = os.path.join(PACKAGE_TOP, "models", "debian-structures")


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


def default_model():
    """models/debian-structures when this tree or installation holds it, else the example model."""
    return BUNDLED_MODEL if os.path.isdir(BUNDLED_MODEL) else EXAMPLE_MODEL


def model_file(model, program):
    return os.path.join(model, program + ".wgt")


def bundled_weights(program):
    return model_file(default_model(), program)


def check_model(model):
    if not os.path.isdir(model):
        raise PipelineError("model %s is not a directory (a model is a folder holding %s)"
                            % (model, " and/or ".join(program + ".wgt" for program in PROGRAMS)))
    return model


def programs_for(choice, model):
    """The programs of --program CHOICE (None: not given) with MODEL."""
    if choice is None:
        choice = DEFAULT_PROGRAM
        if choice == "both":
            held = [program for program in PROGRAMS if os.path.isfile(model_file(model, program))]
            return held or list(PROGRAMS)
    return list(PROGRAMS) if choice == "both" else [choice]


def choose_weights(text, programs, model=None):
    """(program, weight file) of each weight file of a run: MODEL's file of each of
    PROGRAMS (default: the default model's), replaced for a program that --weights
    TEXT names by the files named: FILE for a run of one program, or
    PROGRAM=FILE,... with a program named again for each further file."""
    model = model or default_model()
    named = []
    if text and "=" not in text:
        if len(programs) != 1:
            raise PipelineError("--weights FILE names one weight file, but %s run; give "
                                "--weights %s" % (" and ".join(programs),
                                                  ",".join(p + "=FILE" for p in programs)))
        named = [(programs[0], text)]
    elif text:
        for item in text.split(","):
            program, _, path = item.partition("=")
            if program not in programs or not path:
                raise PipelineError("--weights: expected PROGRAM=FILE with PROGRAM one of %s, found '%s'"
                                    % (", ".join(programs), item))
            named.append((program, path))
    chosen = []
    for program in programs:
        chosen += [pair for pair in named if pair[0] == program] or [(program, model_file(model, program))]
    return chosen


def file_sha256(path):
    digest = hashlib.sha256()
    with open(path, "rb") as handle:
        for block in iter(lambda: handle.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def source_name(path, program):
    """The model a weight file belongs to: the folder's base name for a model
    folder's own PROGRAM.wgt, else the file's name."""
    directory, name = os.path.split(path)
    return os.path.basename(directory) if name == program + ".wgt" and os.path.basename(directory) else name


def joined_names(names):
    return "+".join(dict.fromkeys(names)) or "-"


class Member:
    """One weight file of a run and the product its tables are named by."""

    KEYS = ("program", "product", "file", "sha256", "model")

    def __init__(self, program, product, path):
        self.program = program
        self.product = product
        self.path = os.path.abspath(path)
        self.sha256 = file_sha256(self.path)
        self.model = source_name(self.path, program)

    def entry(self):
        return dict(zip(self.KEYS, (self.program, self.product, os.path.basename(self.path), self.sha256,
                                    self.model)))

    def note(self):
        """The line under a picture's title that names these weights."""
        return "%s, model %s (%s, sha256 %s)" % (self.product, self.model, os.path.basename(self.path),
                                                 self.sha256[:12])


def product_order(name):
    """Products sorted as a run makes them: by program, then number; the consensus last."""
    match = PRODUCT_NAME.fullmatch(name)
    if not match or name == CONSENSUS:
        return (len(PROGRAMS), 0)
    return (PROGRAMS.index(match.group(1)), int(match.group(2) or 1))


class Setup:
    """What every sequence of a run shares. WEIGHTS: program -> weight file, or
    (program, weight file) pairs, a program named again for each further file;
    more than one file makes a consensus."""

    def __init__(self, database, weights, threads=1, iterations=3, evalue=0.001, width=100):
        pairs = list(weights.items()) if isinstance(weights, dict) else list(weights)
        self.programs = [program for program in PROGRAMS if any(p == program for p, _ in pairs)]
        self.executables = {program: find_executable(program) for program in self.programs}
        self.members = []
        for program, path in pairs:
            if not os.path.isfile(path):
                raise PipelineError("weights of %s: %s is not a file" % (program, os.path.abspath(path)))
            number = sum(member.program == program for member in self.members) + 1
            self.members.append(Member(program, program if number == 1 else "%s-%d" % (program, number), path))
        self.members.sort(key=lambda member: product_order(member.product))
        self.consensus = len(self.members) > 1
        self.products = [member.product for member in self.members] + ([CONSENSUS] if self.consensus else [])
        self.model = joined_names(member.model for member in self.members)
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


def product(outdir, identifier, name, kind):
    """A file of OUTDIR/IDENTIFIER: a profile file, or the KIND of the product NAME."""
    if kind in PROFILE_FILES:
        return os.path.join(outdir, identifier, kind)
    return os.path.join(outdir, identifier, "%s.%s.%s" % (identifier, name, kind))


def missing_products(outdir, identifier, names):
    wanted = [product(outdir, identifier, None, kind) for kind in PROFILE_FILES]
    wanted += [product(outdir, identifier, name, kind) for name in names for kind in PRODUCTS]
    return [path for path in wanted if not os.path.isfile(path)]


def remove_products(outdir, identifier, name):
    """The files of product NAME, its table last, so that a table never stands
    beside conversions or pictures made from another one."""
    for kind in PICTURES + CONVERSIONS + ("table",):
        try:
            os.unlink(product(outdir, identifier, name, kind))
        except FileNotFoundError:
            pass


# ---- the record of the weights that made a sequence's tables ----------------

def record_path(outdir, identifier):
    return os.path.join(outdir, identifier, identifier + ".model.json")


def model_record(outdir, identifier):
    """The record OUTDIR/<id>/<id>.model.json: {"model": names of the models,
    "weights": [{"program", "product", "file", "sha256", "model"} per table],
    "consensus": whether a consensus was made, "consensus_of": [its products],
    "segments": pieces the chain was predicted in}; None when missing or damaged."""
    try:
        with open(record_path(outdir, identifier), encoding="utf-8") as handle:
            record = json.load(handle)
    except (OSError, ValueError):
        return None
    entries = record.get("weights") if isinstance(record, dict) else None
    if not isinstance(entries, list) or not all(
            isinstance(entry, dict) and all(isinstance(entry.get(key), str) for key in Member.KEYS)
            for entry in entries):
        return None
    return record


def made_with(record):
    """Product -> the weights entry of RECORD (None: no record) that made its table."""
    return {entry["product"]: entry for entry in (record or {}).get("weights", [])}


def consensus_members(record):
    members = (record or {}).get("consensus_of") if (record or {}).get("consensus") else None
    return members if isinstance(members, list) else None


def write_record(outdir, identifier, entries, members, pieces):
    weights = [entries[name] for name in sorted(entries, key=product_order)]
    record = {"model": joined_names(entry["model"] for entry in weights), "weights": weights,
              "consensus": bool(members), "segments": pieces}
    if members:
        record["consensus_of"] = members
    tool.write_whole(record_path(outdir, identifier), json.dumps(record, indent=1) + "\n", TEMPORARY_PREFIX)


def other_weights(outdir, identifier, setup):
    """The products of SETUP whose table OUTDIR holds but other weights made, or
    weights no record names (a table of a version that kept no record)."""
    record = model_record(outdir, identifier)
    made = made_with(record)
    stale = [member.product for member in setup.members
             if os.path.isfile(product(outdir, identifier, member.product, "table"))
             and made.get(member.product, {}).get("sha256") != member.sha256]
    if (setup.consensus and os.path.isfile(product(outdir, identifier, CONSENSUS, "table"))
            and (stale or consensus_members(record) != [member.product for member in setup.members])):
        stale.append(CONSENSUS)
    return stale


def pending(outdir, identifier, setup):
    """Why IDENTIFIER runs (OTHER_WEIGHTS or MISSING), or None when it is finished."""
    if other_weights(outdir, identifier, setup):
        return OTHER_WEIGHTS
    if missing_products(outdir, identifier, setup.products) or model_record(outdir, identifier) is None:
        return MISSING
    return None


def predict(directory, executable, weights, table):
    """The program run in the protein's directory, as a user runs it, in segments
    for a chain longer than it reads; it writes TABLE only when complete. Returns
    the number of runs (segments)."""
    environment = dict(os.environ, OMP_NUM_THREADS="1")
    return segments.predict(directory, executable, weights, table, environment=environment,
                            prefix=TEMPORARY_PREFIX)


def write_conversions(table, identifier, paths):
    residues = convert.read_residues(table)
    for kind, path in paths.items():
        tool.write_whole(path, convert.FORMATS[kind](residues, identifier), TEMPORARY_PREFIX)


def draw_picture(table, identifier, prefix, width, note=None):
    """PREFIX.png and PREFIX.svg, drawn beside under a temporary name and renamed."""
    directory = os.path.dirname(prefix)
    work = tempfile.mkdtemp(prefix=TEMPORARY_PREFIX, dir=directory)
    try:
        drawn = picture.draw(formats.read_table(table), os.path.join(work, "picture"), identifier, width,
                             note=note)
        for path, kind in zip(drawn, PICTURES):
            os.replace(path, "%s.%s" % (prefix, kind))
    finally:
        shutil.rmtree(work, ignore_errors=True)


def finish_product(outdir, identifier, name, note, width):
    """The conversions and picture of product NAME's table that are missing."""
    path = lambda kind: product(outdir, identifier, name, kind)
    missing = {kind: path(kind) for kind in CONVERSIONS if not os.path.isfile(path(kind))}
    if missing:
        write_conversions(path("table"), identifier, missing)
    if any(not os.path.isfile(path(kind)) for kind in PICTURES):
        draw_picture(path("table"), identifier, os.path.join(outdir, identifier, "%s.%s" % (identifier, name)),
                     width, note)


def listed(names):
    return names[0] if len(names) == 1 else "%s and %s" % (", ".join(names[:-1]), names[-1])


def consensus_note(setup):
    return "consensus of %s, model %s" % (listed([member.product for member in setup.members]), setup.model)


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


def predict_sequence(identifier, setup, outdir):
    """The tables of SETUP that IDENTIFIER lacks or that other weights made, the
    consensus of them, their conversions and pictures; the record follows each
    table, so that it never names weights that did not make a table there."""
    directory = os.path.join(outdir, identifier)
    record = model_record(outdir, identifier)
    made = made_with(record)
    members = consensus_members(record)
    pieces = (record or {}).get("segments", 1)
    for member in setup.members:
        table = product(outdir, identifier, member.product, "table")
        if made.get(member.product, {}).get("sha256") != member.sha256 or not os.path.isfile(table):
            remove_products(outdir, identifier, member.product)
            if members and member.product in members:
                remove_products(outdir, identifier, CONSENSUS)
                members = None
            pieces = predict(directory, setup.executables[member.program], member.path, table)
            made[member.product] = member.entry()
            write_record(outdir, identifier, made, members, pieces)
        finish_product(outdir, identifier, member.product, member.note(), setup.width)
    if not setup.consensus:
        return
    wanted = [member.product for member in setup.members]
    table = product(outdir, identifier, CONSENSUS, "table")
    if members != wanted or not os.path.isfile(table):
        remove_products(outdir, identifier, CONSENSUS)
        text = consensus.consensus_of([product(outdir, identifier, name, "table") for name in wanted])
        tool.write_whole(table, text, TEMPORARY_PREFIX)
        write_record(outdir, identifier, made, wanted, pieces)
    finish_product(outdir, identifier, CONSENSUS, consensus_note(setup), setup.width)


def run_sequence(record, setup, outdir, threads):
    """Makes whatever of RECORD's results is missing or made by other weights, with
    psiblast on THREADS threads; an Outcome, never an exception. A run told to stop
    starts nothing."""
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
        predict_sequence(identifier, setup, outdir)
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
        elif pending(outdir, record.identifier, setup) is None:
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


def provenance(record, name):
    """The model and sha256 columns of product NAME: its weights' model and hash;
    for the consensus the models of its tables and their hashes joined by '+'."""
    made = made_with(record)
    names = (consensus_members(record) or []) if name == CONSENSUS else [name]
    entries = [made.get(member) for member in names]
    if not entries or None in entries:
        return ["-", "-"]
    return [joined_names(entry["model"] for entry in entries), "+".join(entry["sha256"] for entry in entries)]


def summary_row(identifier, name, status, reason, outdir):
    table = product(outdir, identifier, name, "table")
    figures = ["-"] * 5
    if os.path.isfile(table):
        try:
            figures = table_figures(table)
        except formats.FormatError:
            pass
    return ([identifier, name, figures[0], status] + figures[1:]
            + provenance(model_record(outdir, identifier), name) + [" ".join(reason.split()) or "-"])


def found_products(identifier, outdir):
    """The products OUTDIR/IDENTIFIER holds a table of, in the order a run makes them."""
    prefix, suffix = identifier + ".", ".table"
    names = [entry.name[len(prefix):-len(suffix)] for entry in os.scandir(os.path.join(outdir, identifier))
             if entry.name.startswith(prefix) and entry.name.endswith(suffix)]
    return sorted((name for name in names if PRODUCT_NAME.fullmatch(name)), key=product_order)


def found_rows(identifier, outdir):
    """The rows of what OUTDIR/IDENTIFIER holds: per product with a table, done when
    all its files are there; a profile without a table is one unfinished row."""
    made = found_products(identifier, outdir)
    if not made and not any(os.path.isfile(product(outdir, identifier, None, name)) for name in PROFILE_FILES):
        return []
    rows = []
    for name in made or ["-"]:
        complete = bool(made) and not missing_products(outdir, identifier, [name])
        rows.append(summary_row(identifier, name, "done" if complete else "unfinished",
                                "" if complete else UNFINISHED_REASON, outdir))
    return rows


def summary(outcomes, products, outdir):
    """A row per sequence and product: this run's records in file order, then
    what OUTDIR holds from earlier runs (other sequences, other products) by name."""
    rows = [summary_row(outcome.record.identifier or "-", name, outcome.status, outcome.reason, outdir)
            for outcome in outcomes for name in products]
    named = {outcome.record.identifier for outcome in outcomes}
    for name in sorted(entry.name for entry in sequence_directories(outdir)):
        found = found_rows(name, outdir)
        rows += [row for row in found if row[1] not in products and row[1] != "-"] if name in named else found
    return rows


def tsv(columns, rows):
    return "".join("\t".join(str(field) for field in row) + "\n" for row in [list(columns)] + rows)


def check_reports(outdir):
    """Refuses an OUTDIR whose summary.tsv or rejected.tsv quorin did not write
    (its first line is not quorin's header), rather than replace it."""
    for name, headers in (("summary.tsv", (SUMMARY_COLUMNS, PREVIOUS_SUMMARY_COLUMNS)),
                          ("rejected.tsv", (REJECTED_COLUMNS,))):
        path = os.path.join(outdir, name)
        if not os.path.lexists(path):
            continue
        try:
            with open(path, "rb") as handle:
                first = handle.readline()
        except OSError as error:
            raise PipelineError("cannot read %s: %s" % (path, error.strerror or error))
        if first not in [tsv(columns, []).encode("ascii") for columns in headers]:
            raise PipelineError("%s was not written by quorin (its first line is not '%s'); move it "
                                "away or give another output directory"
                                % (path, "\\t".join(headers[0])))


def write_reports(outcomes, products, outdir):
    """OUTDIR/summary.tsv, a row per sequence and product, and OUTDIR/rejected.tsv,
    the records of this run that could not be searched."""
    tool.write_whole(os.path.join(outdir, "summary.tsv"), tsv(SUMMARY_COLUMNS, summary(outcomes, products, outdir)),
                     TEMPORARY_PREFIX)
    rejected = [[o.record.identifier or "-", o.record.line, " ".join(o.reason.split())]
                for o in outcomes if o.status == "rejected"]
    tool.write_whole(os.path.join(outdir, "rejected.tsv"), tsv(REJECTED_COLUMNS, rejected), TEMPORARY_PREFIX)
