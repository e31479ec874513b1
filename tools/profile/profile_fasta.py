"""Reads a protein FASTA file for quorin-profile and the workflow.

Every record gets an identifier that is safe as a directory name, and every
sequence is checked before any search starts, so that one bad record is named
at once and the others still run.
"""

import re

# The residue letters psiblast accepts in a protein query (the 20 amino acids,
# B, Z, J for ambiguous pairs, X unknown, U selenocysteine, O pyrrolysine).
PROTEIN_LETTERS = frozenset("ACDEFGHIKLMNPQRSTVWYBZJXUO")
NUCLEOTIDE_LETTERS = frozenset("ACGTUN")
# quorin3 and quorin6 read at most this many residues per protein.
MAX_RESIDUES = 3999
MAX_IDENTIFIER = 100
UNSAFE = re.compile(r"[^A-Za-z0-9._-]")


class FastaError(Exception):
    pass


class Record:
    def __init__(self, header, line):
        self.header = header          # the header line without '>'
        self.line = line              # its line number in the file
        self.identifier = safe_identifier(header)
        self.sequence = ""
        self.problem = None           # why the record cannot be searched, or None


def safe_identifier(header):
    """The header's first word with every character outside A-Z a-z 0-9 . _ -
    replaced by '_', and a leading dot too (no '.', '..' or hidden names)."""
    words = header.split()
    if not words:
        return ""
    identifier = UNSAFE.sub("_", words[0])[:MAX_IDENTIFIER]
    if identifier.startswith("."):
        identifier = "_" + identifier[1:]
    return identifier


def read_records(path):
    try:
        with open(path, "r", encoding="utf-8", errors="replace") as handle:
            lines = handle.read().splitlines()
    except OSError as error:
        raise FastaError("cannot read %s: %s" % (path, error.strerror or error))
    records = []
    pieces = []
    for number, line in enumerate(lines, 1):
        if line.startswith(">"):
            if records:
                records[-1].sequence = "".join(pieces)
            records.append(Record(line[1:], number))
            pieces = []
        elif line.startswith(";") or not line.strip():
            continue
        elif not records:
            raise FastaError("%s:%d: sequence text before the first '>' header line; "
                             "expected FASTA" % (path, number))
        else:
            pieces.append("".join(line.split()).upper())
    if records:
        records[-1].sequence = "".join(pieces)
    if not records:
        raise FastaError("%s: no sequence (expected FASTA: a '>' header line, then the "
                         "sequence)" % path)
    return records


def sequence_problem(sequence):
    if not sequence:
        return "empty sequence"
    unknown = sorted(set(sequence) - PROTEIN_LETTERS)
    if unknown:
        return "not a protein sequence: '%s' is no amino-acid letter" % "".join(unknown)
    if set(sequence) <= NUCLEOTIDE_LETTERS:
        return "not a protein sequence: only the letters %s, a nucleotide sequence" \
            % "".join(sorted(set(sequence)))
    if len(sequence) > MAX_RESIDUES:
        return "%d residues; quorin3 and quorin6 read at most %d" % (len(sequence), MAX_RESIDUES)
    return None


def read_fasta(path):
    """All records in file order; the ones that cannot be searched carry a problem."""
    records = read_records(path)
    for record in records:
        # A closing '*' marks the stop codon in translated sequences.
        if record.sequence.endswith("*"):
            record.sequence = record.sequence[:-1]
        if not record.identifier:
            record.problem = "header line has no identifier"
        else:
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
