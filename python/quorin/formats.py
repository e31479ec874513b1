"""The files quorin's programs and Python tools read and write: one rule per format.

Each reader accepts what the programs and tools write and refuses the rest
with a FormatError that names the file, the line and what was expected:

  prediction table  the table quorin3 and quorin6 write
  sec.dat           the observed structure, records NUMBER LETTER CODE
  result line       the per-epoch result file of a training run
  curve table       epoch, net1, net2 per epoch, as quorin-curve --tsv prints it
  protein list      the workflows' protein directories, with an optional group
  identifier list   bin/list_train5527 and bin/list_test625 of a data directory
  residue rows      the residue letters of "freqccw", "profw" and "freqccwG"
  FASTA             protein sequences
  TSV               tab-separated tables with a header line

quorin-eval reads the prediction table and sec.dat by the same rules
(tools/eval/input_files.cpp).
"""

import math
import os
import re
import string
import sys

from quorin.tool import ToolError

CLASSES = "HEC"
# sec.dat's structure codes; any other code leaves the residue without a class.
SECDAT_CLASS = {"2": "H", "4": "E", "1": "C"}
TABLE_HEADER = "COUNT H E C"
TABLE_ROW = "NUMBER LETTER CLASS SCORE_H SCORE_E SCORE_C"
# A prediction table as the programs write it: the header with the residue count,
# and a row per residue.
TABLE_HEADER_LINE = "%5d        H      E      C\n"
TABLE_ROW_LINE = "%4d %c %c %6.3f %6.3f %6.3f\n"
SCORE_NAMES = ("H score", "E score", "C score")
CURVE_HEADER = ["epoch", "net1", "net2"]

# Fields are split on blanks; a carriage return counts as one, so that files
# with CRLF line ends read the same.
FIELD = re.compile(r"[^ \t\r\v\f]+")
INTEGER = re.compile(r"-?[0-9]+")
DECIMAL = re.compile(r"-?(?:[0-9]+\.?[0-9]*|\.[0-9]+)(?:[eE][-+]?[0-9]+)?")
LARGEST_INTEGER = 2 ** 63 - 1


class FormatError(ToolError):
    """A file that breaks its format; the message names the file and the line."""


def fields_of(line):
    return FIELD.findall(line)


def integer(text):
    """TEXT as a whole number, or None: what quorin-eval's reader takes for one."""
    if not INTEGER.fullmatch(text):
        return None
    value = int(text)
    return value if abs(value) <= LARGEST_INTEGER else None


def quoted(text):
    """TEXT for a message: at most 40 characters, control characters escaped."""
    shown = "".join("\\x%02x" % ord(c) if ord(c) < 0x20 or ord(c) == 0x7f else c for c in text[:40])
    return "'%s%s'" % (shown, "..." if len(text) > 40 else "")


def shown_name(path):
    return "standard input" if path == "-" else path


def read_text(path, encoding="latin-1"):
    """The whole text of PATH ("-": standard input). Latin-1 makes one character of
    every byte, so that a residue letter is one byte, as the programs read it."""
    try:
        if path == "-":
            return sys.stdin.buffer.read().decode(encoding)
        with open(path, "rb") as handle:
            return handle.read().decode(encoding)
    except (OSError, UnicodeDecodeError) as error:
        raise FormatError("cannot read %s: %s" % (shown_name(path), getattr(error, "strerror", None) or error))


def numbered_lines(text):
    """(line number, line) from 1, without the line ends."""
    lines = text.split("\n")
    if lines[-1] == "":
        lines.pop()
    return [(number, line.rstrip("\r")) for number, line in enumerate(lines, 1)]


# ---- prediction table -------------------------------------------------------

class Table:
    def __init__(self):
        self.letters = []      # one character per residue
        self.predicted = []    # 'H', 'E' or 'C' per residue
        self.scores = []       # (H, E, C) per residue, each between 0 and 1


def score(text):
    """A score as the programs print it: a logistic output between 0 and 1."""
    if not DECIMAL.fullmatch(text):
        return None
    value = float(text)
    return value if 0.0 <= value <= 1.0 else None


def read_table(path):
    """The prediction table of PATH ("-": standard input): a header COUNT H E C, then
    COUNT rows numbered from 1. Blank lines are skipped. A table of 0 residues is a
    header alone."""
    shown = shown_name(path)
    table = Table()
    count = header_line = None
    last_line = 0
    for number, line in numbered_lines(read_text(path)):
        last_line = number
        fields = fields_of(line)
        if not fields:
            continue

        def fail(what):
            raise FormatError("%s:%d: %s" % (shown, number, what))

        if count is None:
            count = integer(fields[0]) if len(fields) == 4 and fields[1:] == list(CLASSES) else None
            if count is None or count < 0:
                fail("expected the header '%s' of a prediction table, found %s" % (TABLE_HEADER, quoted(line)))
            header_line = number
            continue
        expected = len(table.predicted) + 1
        if expected > count:
            fail("the header (line %d) gives %d residues, found a further row %s"
                 % (header_line, count, quoted(line)))
        if len(fields) != 6:
            fail("expected a row '%s' (6 fields), found %d fields in %s" % (TABLE_ROW, len(fields), quoted(line)))
        if integer(fields[0]) != expected:
            fail("expected residue number %d, found %s" % (expected, quoted(fields[0])))
        if len(fields[1]) != 1:
            fail("expected a one-letter residue, found %s" % quoted(fields[1]))
        if fields[2] not in CLASSES:
            fail("expected the predicted class H, E or C, found %s" % quoted(fields[2]))
        scores = tuple(score(text) for text in fields[3:])
        for name, text, value in zip(SCORE_NAMES, fields[3:], scores):
            if value is None:
                fail("expected a number between 0 and 1 for the %s, found %s" % (name, quoted(text)))
        table.letters.append(fields[1])
        table.predicted.append(fields[2])
        table.scores.append(scores)
    if count is None:
        raise FormatError("%s: expected the header '%s' of a prediction table, found an empty file"
                          % (shown, TABLE_HEADER))
    if len(table.predicted) != count:
        raise FormatError("%s:%d: the header (line %d) gives %d residues, found only %d rows"
                          % (shown, last_line, header_line, count, len(table.predicted)))
    return table


def record_name(path):
    """The name of the protein whose prediction table is PATH, in every tool's
    records and titles: the directory holding the table (1abc/table.txt is 1abc),
    or the table's file name when it lies in the current directory; "prediction"
    for standard input. quorin-eval names its proteins by the same rule."""
    if path == "-":
        return "prediction"
    table = os.path.normpath(os.path.abspath(path))
    directory = os.path.dirname(table)
    if directory == os.path.normpath(os.getcwd()) or not os.path.basename(directory):
        return os.path.basename(table)
    return os.path.basename(directory)


# ---- sec.dat ----------------------------------------------------------------

class Observed:
    def __init__(self):
        self.letters = []      # the first character of each record's LETTER
        self.classes = []      # 'H', 'E', 'C', or None for a residue without a class


def read_secdat(path):
    """Records of three fields, NUMBER LETTER CODE, wherever the line breaks fall."""
    observed = Observed()
    field_in_record = record = last_line = 0
    for number, line in numbered_lines(read_text(path)):
        last_line = number
        for field in fields_of(line):
            if field_in_record == 0:
                record += 1
                if integer(field) is None:
                    raise FormatError("%s:%d: expected the residue number that starts record %d "
                                      "'NUMBER LETTER CODE', found %s" % (path, number, record, quoted(field)))
            elif field_in_record == 1:
                observed.letters.append(field[0])
            else:
                observed.classes.append(SECDAT_CLASS.get(field))
            field_in_record = (field_in_record + 1) % 3
    if field_in_record != 0:
        raise FormatError("%s:%d: expected 3 fields 'NUMBER LETTER CODE' in record %d, found %d at the "
                          "end of the file" % (path, last_line, record, field_in_record))
    return observed


def secdat_text(letters, codes):
    """sec.dat of residues with these letters and structure codes (2, 4, 1), one
    record a line, numbered from 1."""
    return "".join("%d %s %s\n" % (number, letter, code)
                   for number, (letter, code) in enumerate(zip(letters, codes), 1))


# ---- result line and curve table --------------------------------------------

class Epoch:
    """The test accuracies of both stages after one training epoch."""

    def __init__(self, number, acc1, acc2, text1, text2):
        self.number = number
        self.acc = (acc1, acc2)      # nan when nothing was scored
        self.text = (text1, text2)   # as written


# net1=1894(0.70018) net2=1843(0.68133) 2705(10); "%7.5f" pads nan to "    nan".
RESULT_LINE = re.compile(r"net1=(\d+)\( *(-?nan|\d+\.\d+)\) net2=(\d+)\( *(-?nan|\d+\.\d+)\) "
                         r"(\d+)\((\d+)\)")
RESULT_FORM = "net1=N(ACC) net2=N(ACC) N(N)"


def accuracy(text):
    """An accuracy as written: 0..1 or nan; ValueError otherwise."""
    if text.endswith("nan"):
        return math.nan
    value = float(text)
    if not 0.0 <= value <= 1.0:
        raise ValueError
    return value


def read_result(path, number):
    """Epoch NUMBER from its result file: exactly one line RESULT_FORM."""
    try:
        with open(path, "r", newline="") as handle:
            content = handle.read()
    except (OSError, UnicodeDecodeError) as error:
        raise FormatError("cannot read %s: %s" % (path, error))
    lines = [line.rstrip("\r") for line in content.split("\n")]
    lines = [line for line in lines if line.strip()]
    if not lines:
        raise FormatError("%s: empty result file (expected one line '%s')" % (path, RESULT_FORM))
    if len(lines) > 1:
        raise FormatError("%s: %d lines, expected one: '%s'" % (path, len(lines), lines[1]))
    match = RESULT_LINE.fullmatch(lines[0].strip())
    try:
        if match:
            return Epoch(number, accuracy(match.group(2)), accuracy(match.group(4)),
                         match.group(2), match.group(4))
    except ValueError:
        pass
    raise FormatError("%s: malformed result line '%s' (expected '%s')" % (path, lines[0], RESULT_FORM))


def curve_table(epochs):
    """The curve table of EPOCHS: the header, then epoch, net1, net2 as written."""
    rows = ["\t".join(CURVE_HEADER)]
    rows += ["%d\t%s\t%s" % (epoch.number, epoch.text[0], epoch.text[1]) for epoch in epochs]
    return "\n".join(rows) + "\n"


def read_curve_table(path):
    """The epochs of a curve table, in increasing order; at least one."""
    try:
        with open(path) as handle:
            lines = handle.read().splitlines()
    except (OSError, UnicodeDecodeError) as error:
        raise FormatError("cannot read %s: %s" % (path, error))
    if not lines or lines[0].split() != CURVE_HEADER:
        raise FormatError("%s:1: expected the header '%s'" % (path, "\t".join(CURVE_HEADER)))
    epochs = []
    for number, line in enumerate(lines[1:], 2):
        fields = line.split()
        try:
            if len(fields) != 3:
                raise ValueError
            epoch = Epoch(int(fields[0]), accuracy(fields[1]), accuracy(fields[2]), fields[1], fields[2])
            if epochs and epoch.number <= epochs[-1].number:
                raise ValueError
        except ValueError:
            raise FormatError("%s:%d: expected 'EPOCH NET1 NET2' with increasing epochs and "
                              "accuracies in 0..1 or nan, got '%s'" % (path, number, line))
        epochs.append(epoch)
    if not epochs:
        raise FormatError("%s: no epoch" % path)
    return epochs


# ---- lists ------------------------------------------------------------------

class ListedProtein:
    def __init__(self, line, directory, group):
        self.line = line              # line number in the list
        self.directory = directory    # as written
        self.group = group            # the second column, or None


def read_protein_list(path):
    """One protein directory per line and an optional group; blank lines and lines
    starting with '#' are skipped."""
    try:
        with open(path) as handle:
            lines = handle.read().splitlines()
    except (OSError, UnicodeDecodeError) as error:
        raise FormatError("cannot read the protein list %s: %s" % (path, error))
    proteins = []
    for number, line in enumerate(lines, 1):
        fields = line.split()
        if not fields or fields[0].startswith("#"):
            continue
        if len(fields) > 2:
            raise FormatError("%s:%d: expected a directory and at most one group, got '%s' "
                              "(directories must not contain blanks)" % (path, number, line))
        proteins.append(ListedProtein(number, fields[0], fields[1] if len(fields) == 2 else None))
    return proteins


def read_identifiers(path):
    """The identifiers of a data directory's list, separated by any white space,
    as the programs read them."""
    try:
        with open(path) as handle:
            return handle.read().split()
    except (OSError, UnicodeDecodeError) as error:
        raise FormatError("cannot read %s: %s" % (path, error))


def read_residue_letters(path):
    """The residue letters of a profile file with rows ("freqccw", "profw",
    "freqccwG"): a count line, then per residue its number and letter first."""
    try:
        with open(path) as handle:
            lines = handle.read().splitlines()
        count = int(lines[0].split()[0])
        letters = "".join(line.split()[1][0] for line in lines[1:count + 1])
    except (OSError, UnicodeDecodeError, ValueError, IndexError):
        raise FormatError("%s: cannot read its residues (a count line, then per residue "
                          "a number and a letter)" % path)
    if len(letters) != count:
        raise FormatError("%s: count %d, but %d residue rows" % (path, count, len(letters)))
    return letters


def read_tsv(path):
    """The rows of a tab-separated table as dictionaries keyed by its header."""
    with open(path) as handle:
        rows = [line.rstrip("\n").split("\t") for line in handle if line.strip()]
    return [dict(zip(rows[0], row)) for row in rows[1:]] if rows else []


# ---- FASTA ------------------------------------------------------------------
# Every record gets an identifier that is safe as a directory name, and every
# sequence is checked before any search starts, so that one bad record is named
# at once and the others still run.
#
# The text is read by the rules of sequences, not those of Unicode: lines end
# only at '\n' (a '\r' before it is dropped), header lines keep their text as
# given, and sequence lines hold ASCII letters, upper-cased as ASCII, between
# blanks (space and tab); anything else is refused with its line. Unicode would
# upper-case 'ß' to 'SS', make the dotless 'ı' an 'I' and end a line at U+2028.

# Every ASCII letter is a residue psiblast accepts in a protein query: the 20
# amino acids, B, Z, J for ambiguous pairs, X unknown, U selenocysteine and O
# pyrrolysine.
RESIDUE_LETTERS = frozenset(string.ascii_letters)
ASCII_UPPER = str.maketrans(string.ascii_lowercase, string.ascii_uppercase)
NUCLEOTIDE_LETTERS = frozenset("ACGTUN")
SEQUENCE_BLANKS = re.compile(r"[ \t]+")
# A closing '*' marks the stop codon in translated sequences.
STOP = "*"
# quorin3 and quorin6 read at most this many residues per protein; a longer
# chain is predicted in overlapping segments (segments.py).
MAX_RESIDUES = 3999
MAX_IDENTIFIER = 100
UNSAFE = re.compile(r"[^A-Za-z0-9._-]")


class Record:
    def __init__(self, header, line):
        self.header = header          # the header line without '>', as given
        self.line = line              # its line number in the file
        self.identifier = safe_identifier(header)
        self.sequence = ""
        self.problem = None           # why the record cannot be searched, or None


def safe_identifier(header):
    """The header's first word (words end at ASCII blanks) with every character
    outside A-Z a-z 0-9 . _ - replaced by '_', and a leading dot too (no '.', '..'
    or hidden names)."""
    words = fields_of(header)
    if not words:
        return ""
    identifier = UNSAFE.sub("_", words[0])[:MAX_IDENTIFIER]
    if identifier.startswith("."):
        identifier = "_" + identifier[1:]
    return identifier


def read_records(path):
    try:
        with open(path, "r", encoding="utf-8", errors="replace", newline="") as handle:
            text = handle.read()
    except OSError as error:
        raise FormatError("cannot read %s: %s" % (path, error.strerror or error))
    return parse_records(text, path)


def shown_character(character):
    """A character for a message: printable ASCII as itself, anything else by its
    code point, so that an invisible or look-alike character shows what it is."""
    if " " < character < "\x7f":
        return "'%s'" % character
    return "U+%04X" % ord(character)


def residues_of(lines):
    """The residues of a record's sequence lines [(line number, text)], without a
    closing stop '*', and the problem of the first character that is no residue
    letter, or None."""
    pieces = [(number, SEQUENCE_BLANKS.sub("", text)) for number, text in lines]
    if pieces and pieces[-1][1].endswith(STOP):
        pieces[-1] = (pieces[-1][0], pieces[-1][1][:-len(STOP)])
    problem = None
    for number, piece in pieces:
        wrong = [character for character in piece if character not in RESIDUE_LETTERS]
        if wrong:
            problem = "line %d: %s is no residue letter (expected the letters A to Z)" \
                % (number, shown_character(wrong[0]))
            break
    return "".join(piece for _, piece in pieces).translate(ASCII_UPPER), problem


def parse_records(text, source):
    """The records of the FASTA text TEXT; SOURCE names it in messages."""
    records = []
    lines_of = []      # per record, its sequence lines
    for number, line in numbered_lines(text):
        if line.startswith(">"):
            records.append(Record(line[1:], number))
            lines_of.append([])
        elif line.startswith(";") or not SEQUENCE_BLANKS.sub("", line):
            continue
        elif not records:
            raise FormatError("%s:%d: sequence text before the first '>' header line; "
                              "expected FASTA" % (source, number))
        else:
            lines_of[-1].append((number, line))
    if not records:
        raise FormatError("%s: no sequence (expected FASTA: a '>' header line, then the "
                          "sequence)" % source)
    for record, lines in zip(records, lines_of):
        record.sequence, record.problem = residues_of(lines)
    return records


def sequence_problem(sequence):
    if not sequence:
        return "empty sequence"
    if set(sequence) <= NUCLEOTIDE_LETTERS:
        return "not a protein sequence: only the letters %s, a nucleotide sequence" \
            % "".join(sorted(set(sequence)))
    return None


def read_fasta(path):
    """All records in file order; the ones that cannot be searched carry a problem."""
    return checked(read_records(path))


def parse_fasta(text, source):
    """As read_fasta, from the text itself."""
    return checked(parse_records(text, source))


def checked(records):
    for record in records:
        if not record.identifier:
            record.problem = "header line has no identifier"
        elif not record.problem:
            record.problem = sequence_problem(record.sequence)
    lines_of = {}
    for record in records:
        lines_of.setdefault(record.identifier, []).append(record.line)
    for record in records:
        lines = lines_of[record.identifier]
        if record.identifier and len(lines) > 1:
            record.problem = "identifier %s is used by %d records (lines %s); give each " \
                             "sequence its own" % (record.identifier, len(lines),
                                                   ", ".join(str(line) for line in lines))
    return records


def fasta_record(name, sequence):
    return ">%s\n%s\n" % (name, sequence)
