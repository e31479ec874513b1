"""A prediction table of any length: one run of quorin3 or quorin6 for a chain
they read whole (at most 3999 residues), overlapping segments for a longer one,
joined into the table one unlimited pass would give, byte for byte.

What the scores of residue i depend on, besides the weights:
  - the first stage reads the profile rows of residues i-HALFWIN to
    i+HALFWIN-1; the second stage reads the first-stage scores of P residues
    from i-HALFWIN on (P = 15 of its 75 inputs' 5 per residue, at most
    2*HALFWIN), each made from its own first-stage window;
  - a residue outside the chain reads no row and is flagged: a segment that
    ends where the chain ends sees the same there;
  - the length input Len/1000 of both stages and the means "freqccw" and
    "freqccwG" are centred on come from the whole chain: a segment's run is
    given them (QUORIN_CHAIN_LENGTH, QUORIN_CHAIN_FREQCCW_MEAN,
    QUORIN_CHAIN_FREQCCWG_MEAN).
So a residue is predicted exactly in a segment that holds CONTEXT rows before
it and after it (or the chain's end): that is the rule below, and each segment
keeps those residues, the kept runs tiling the chain.
"""

import fractions
import math
import os
import re
import shutil
import struct
import subprocess
import tempfile

from quorin import children, formats, tool
from quorin.profile.directory import PROFILE_FILES
from quorin.tool import ToolError

# The rows one run reads.
MAX_SEGMENT = formats.MAX_RESIDUES
HALFWIN = {"quorin3": 6, "quorin6": 9}
SECOND_STAGE_INPUTS, SLOTS_PER_RESIDUE = 75, 5
WORK_PREFIX = ".quorin-segments."
CHAIN_VARIABLES = {"length": "QUORIN_CHAIN_LENGTH", "freqccw": "QUORIN_CHAIN_FREQCCW_MEAN",
                   "freqccwG": "QUORIN_CHAIN_FREQCCWG_MEAN"}
# Lines before the first row, and whether the first line is the residue count.
HEAD_LINES = {"pssm.txt": 3, "mtx": 14, "freqccw": 1, "profw": 1, "freqccwG": 1}
COUNTED = ("mtx", "freqccw", "profw", "freqccwG")
# The values a mean is taken over: per row, after number, residue and one number.
CENTRED_VALUES = {"freqccw": 20, "freqccwG": 21}
# A "pssm.txt" table line holds at least 49 characters before its line feed.
PSSM_ROW = 49
COUNT = re.compile(rb"[ \t\n\v\f\r]*([+-]?[0-9]+)")
DECIMAL = re.compile(rb"[+-]?([0-9]+\.?[0-9]*|\.[0-9]+)([eE][+-]?[0-9]+)?")
TABLE_ROW = re.compile(r" *([0-9]+)( .*\n)")
MESSAGE_LINE = re.compile(r"\b(%s):([0-9]+):" % "|".join(re.escape(name) for name in PROFILE_FILES))


class SegmentError(ToolError):
    pass


def context(program):
    """(rows before, rows after) a residue's scores depend on: the second stage's
    first residue (HALFWIN before) and its first-stage window (HALFWIN more), its
    last residue (P - HALFWIN - 1 after) and that one's window (HALFWIN - 1 more).
    quorin3: 12 and 10; quorin6: 18 and 13."""
    if program not in HALFWIN:
        raise SegmentError("cannot tell the windows of %s: expected quorin3 or quorin6" % program)
    halfwin = HALFWIN[program]
    positions = min(SECOND_STAGE_INPUTS // SLOTS_PER_RESIDUE, 2 * halfwin)
    return 2 * halfwin, positions - 2


def plan(length, before, after, most=MAX_SEGMENT):
    """(first row, last row, first kept, last kept) of each segment of at most MOST
    rows, numbered in the chain: every segment but the first starts BEFORE rows
    ahead of what it keeps, every one but the last ends AFTER rows behind it."""
    if most <= before + after:
        raise SegmentError("segments of %d rows keep nothing: the windows reach %d rows before a residue "
                           "and %d after it" % (most, before, after))
    segments = []
    start = 1
    while start <= length:
        first = max(1, start - before)
        last = min(length, first + most - 1)
        kept_last = last if last == length else last - after
        segments.append((first, last, start, kept_last))
        start = kept_last + 1
    return segments


def single(text):
    """The decimal TEXT rounded once to single precision, as strtof rounds it.
    Through a double it can be rounded twice only when the double falls exactly
    halfway between two singles; the decimal itself then decides."""
    value = float(text)
    magnitude = abs(value)
    try:
        rounded = struct.unpack("<f", struct.pack("<f", magnitude))[0]
    except OverflowError:
        return math.copysign(math.inf, value)
    if rounded != magnitude:
        bits = struct.unpack("<I", struct.pack("<f", rounded))[0]
        other = struct.unpack("<f", struct.pack("<I", bits + 1 if magnitude > rounded else bits - 1))[0]
        if 2 * magnitude == rounded + other:
            exact = abs(fractions.Fraction(text.decode("ascii")))
            if exact > fractions.Fraction(magnitude):
                rounded = max(rounded, other)
            elif exact < fractions.Fraction(magnitude):
                rounded = min(rounded, other)
    return math.copysign(rounded, value)


class Profile:
    """One profile file cut into the lines before its rows, the rows and the lines
    after them (the last being what follows the last line feed)."""

    def __init__(self, name, data, length):
        self.name = name
        lines = data.split(b"\n")
        head = HEAD_LINES[name]
        self.head = lines[:head]
        complete = len(lines) - 1 + (lines[-1] != b"")  # lines that a line feed ends, or the file
        if name == "pssm.txt":
            end = head
            while end < len(lines) - 1 and len(lines[end]) >= PSSM_ROW:
                end += 1
        else:
            end = head + length
            if end > complete:
                raise SegmentError("%s:%d: expected %d rows, the file ends after %d"
                                   % (name, complete + 1, length, max(0, complete - head)))
        self.rows = lines[head:end]
        self.tail = lines[end:] or [b""]

    def segment(self, first, last, length):
        """The file of rows FIRST to LAST, laid out as the whole one."""
        head = list(self.head)
        if self.name in COUNTED:
            count = COUNT.match(head[0])
            head[0] = head[0][:count.start(1)] + b"%d" % (last - first + 1) + head[0][count.end(1):]
        if self.name == "mtx":
            head[1] = head[1][first - 1:last] + head[1][length:]
        return b"\n".join(head + self.rows[first - 1:last] + self.tail)


def count_of(name, line):
    found = COUNT.match(line)
    if found is None:
        raise SegmentError("%s:1: expected the residue count, found '%s'" % (name, line.decode("latin-1")))
    return int(found.group(1))


def mean_of(profile, values):
    """The mean the program centres the file on: its values in single precision,
    summed in double in file order."""
    total = 0.0
    for number, row in enumerate(profile.rows, HEAD_LINES[profile.name] + 1):
        fields = row.split()[3:3 + values]
        if len(fields) < values or not all(DECIMAL.fullmatch(field) for field in fields):
            raise SegmentError("%s:%d: expected a residue number, a residue, a number and %d decimal numbers"
                               % (profile.name, number, values))
        for field in fields:
            value = single(field)
            if not math.isfinite(value):
                raise SegmentError("%s:%d: %s is out of the range of single precision"
                                   % (profile.name, number, field.decode("ascii")))
            total += value
    return total / (len(profile.rows) * values)


def read_chain(directory, length):
    """The profile files of DIRECTORY, cut for segments of a chain of LENGTH residues."""
    profiles = {}
    for name in PROFILE_FILES:
        path = os.path.join(directory, name)
        if not os.path.exists(path):
            continue  # the program says what it misses, for each segment as for a whole chain
        with open(path, "rb") as handle:
            data = handle.read()
        count = count_of(name, data.split(b"\n", 1)[0]) if name in COUNTED else length
        if count != length:
            raise SegmentError("%s:1: residue count %d, but freqccwG has %d" % (name, count, length))
        profiles[name] = Profile(name, data, length)
    return profiles


def chain_length(directory):
    """The residue count of "freqccwG", the file whose count a run uses, or None
    when there is none to read (the program then says why)."""
    try:
        with open(os.path.join(directory, "freqccwG"), "rb") as handle:
            found = COUNT.match(handle.readline())
    except OSError:
        return None
    return int(found.group(1)) if found else None


def run_program(directory, executable, weights, table, environment):
    """The program run in the protein's DIRECTORY, as a user runs it; it writes
    TABLE only when complete."""
    result = children.run([executable, weights, os.path.abspath(table)], cwd=directory, env=environment,
                          stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if result.returncode != 0:
        lines = (result.stderr + result.stdout).strip().splitlines()
        raise SegmentError("%s failed (status %d): %s" % (os.path.basename(executable), result.returncode,
                                                         lines[-1] if lines else "no message"))


def kept_rows(path, segment):
    """The table rows of a segment's kept residues, numbered in the chain."""
    first, last, kept_first, kept_last = segment
    with open(path, "r", encoding="latin-1", newline="") as handle:
        lines = handle.readlines()
    if len(lines) != last - first + 2 or lines[0].split()[:1] != [str(last - first + 1)]:
        raise SegmentError("%s: expected the table of %d residues" % (path, last - first + 1))
    rows = []
    for number in range(kept_first, kept_last + 1):
        line = lines[number - first + 1]
        found = TABLE_ROW.fullmatch(line)
        if found is None or int(found.group(1)) != number - first + 1:
            raise SegmentError("%s: expected row %d, found '%s'" % (path, number - first + 1, line.rstrip("\n")))
        rows.append("%4d%s" % (number, found.group(2)))
    return rows


def in_chain(message, first):
    """A program's message about a segment's file, with the file's line numbered in
    the whole chain's file."""
    def renumber(found):
        line = int(found.group(2))
        if line > HEAD_LINES[found.group(1)]:
            line += first - 1
        return "%s:%d:" % (found.group(1), line)
    return MESSAGE_LINE.sub(renumber, message)


def predict(directory, executable, weights, table, environment=None, prefix=WORK_PREFIX,
            segment_length=MAX_SEGMENT):
    """Writes TABLE, the prediction of the protein whose profile files are in
    DIRECTORY, by the program EXECUTABLE with WEIGHTS, complete or not at all; a
    chain longer than SEGMENT_LENGTH residues is predicted in segments, each run
    in a work directory PREFIX... beside TABLE. Returns the number of runs."""
    executable, weights = os.path.abspath(executable), os.path.abspath(weights)
    environment = {name: value for name, value in (os.environ if environment is None else environment).items()
                   if name not in CHAIN_VARIABLES.values()}
    length = chain_length(directory)
    if length is None or length <= segment_length:
        run_program(directory, executable, weights, table, environment)
        return 1
    segments = plan(length, *context(os.path.basename(executable)), segment_length)
    profiles = read_chain(directory, length)
    environment[CHAIN_VARIABLES["length"]] = str(length)
    for name, values in CENTRED_VALUES.items():
        if name in profiles:
            environment[CHAIN_VARIABLES[name]] = repr(mean_of(profiles[name], values))
    work = tempfile.mkdtemp(prefix=prefix, dir=os.path.dirname(os.path.abspath(table)))
    try:
        rows = []
        for index, segment in enumerate(segments, 1):
            first, last = segment[:2]
            piece = os.path.join(work, str(index))
            os.mkdir(piece)
            for name, profile in profiles.items():
                with open(os.path.join(piece, name), "wb") as handle:
                    handle.write(profile.segment(first, last, length))
            try:
                run_program(piece, executable, weights, os.path.join(piece, "table"), environment)
            except SegmentError as error:
                raise SegmentError("%s (segment %d of %d: residues %d to %d)"
                                   % (in_chain(str(error), first), index, len(segments), first, last))
            rows += kept_rows(os.path.join(piece, "table"), segment)
        tool.write_whole(table, formats.TABLE_HEADER_LINE % length + "".join(rows), prefix)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return len(segments)
