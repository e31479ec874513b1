"""Reads psiblast's hit table and measures the last round's alignment.

The table is psiblast's commented tabular output with the fields of FIELDS; a
"# Iteration: N" comment opens each round. From the last round it takes the
sequences psiblast included in the matrix (E-value at or below the inclusion
threshold) and, per query position, the share of them that have no residue
aligned there: positions outside every alignment and gaps in the subject both
count. The query itself, and any sequence that holds an identical copy of the
whole query, would be aligned everywhere and is not counted (psiblast purges it
from the matrix as well). The table ends with the comment "# BLAST processed";
a table without it was cut short (a full disk) and is refused.
"""

FIELDS = "sseqid slen evalue qstart qend sstart send qseq sseq"
LAST_COMMENT = "# BLAST processed"
OUTFMT = "7 " + FIELDS


class HitTableError(Exception):
    pass


class Hsp:
    def __init__(self, subject, subject_length, evalue, qstart, qend, sstart, send, qseq, sseq):
        self.subject = subject
        self.subject_length = subject_length
        self.evalue = evalue
        self.qstart, self.qend, self.sstart, self.send = qstart, qend, sstart, send
        self.qseq, self.sseq = qseq, sseq


class LastRound:
    def __init__(self, rounds, included, gap_shares):
        self.rounds = rounds            # rounds psiblast ran (it stops early on convergence)
        self.included = included        # sequences included in the last round's matrix
        self.gap_shares = gap_shares    # per query position, 0 to 1


def parse_hsp(line, path, line_number):
    fields = line.split("\t")
    if len(fields) != 9:
        raise HitTableError("%s:%d: %d tab-separated fields, expected 9 (%s)"
                            % (path, line_number, len(fields), FIELDS))
    try:
        numbers = [int(fields[1])] + [float(fields[2])] + [int(value) for value in fields[3:7]]
    except ValueError:
        raise HitTableError("%s:%d: a field is not a number where psiblast writes one"
                            % (path, line_number))
    if len(fields[7]) != len(fields[8]):
        raise HitTableError("%s:%d: aligned query and subject differ in length" % (path, line_number))
    return Hsp(fields[0], *numbers, fields[7], fields[8])


def read_rounds(path):
    """The hits of every round, in order: a list of lists of Hsp."""
    try:
        with open(path, "r", encoding="ascii", errors="replace") as handle:
            lines = handle.read().split("\n")
    except OSError as error:
        raise HitTableError("cannot read %s: %s" % (path, error))
    rounds = []
    for number, line in enumerate(lines, 1):
        if line.startswith("# Iteration:"):
            rounds.append([])
        elif line.startswith("#") or not line.strip() or line.startswith("Search has CONVERGED"):
            continue
        elif not rounds:
            raise HitTableError("%s:%d: hit before the first '# Iteration:' line" % (path, number))
        else:
            rounds[-1].append(parse_hsp(line, path, number))
    if not rounds:
        raise HitTableError("%s: no '# Iteration:' line; not psiblast's tabular output "
                            "(-outfmt '%s')" % (path, OUTFMT))
    if not any(line.startswith(LAST_COMMENT) for line in lines):
        raise HitTableError("%s: ends early, without the closing comment '%s'" % (path, LAST_COMMENT))
    return rounds


def by_subject(hsps):
    """HSPs grouped per subject sequence; psiblast lists a subject's HSPs together."""
    groups = []
    for hsp in hsps:
        if groups and groups[-1][0].subject == hsp.subject:
            groups[-1].append(hsp)
        else:
            groups.append([hsp])
    return groups


def is_query_copy(hsp, query):
    """The query itself, or a sequence holding it whole: identical over every residue."""
    return hsp.qstart == 1 and hsp.qend == len(query) and hsp.qseq == hsp.sseq == query


def aligned_positions(hsp, covered):
    """Marks the query positions (0-based) where the subject has a residue."""
    position = hsp.qstart - 1
    for query_letter, subject_letter in zip(hsp.qseq, hsp.sseq):
        if query_letter == "-":
            continue
        if position >= len(covered):
            return False
        if subject_letter != "-":
            covered[position] = True
        position += 1
    return position == hsp.qend


def last_round(path, query, evalue):
    rounds = read_rounds(path)
    counts = [0] * len(query)
    included = 0
    for hsps in by_subject(rounds[-1]):
        hsps = [hsp for hsp in hsps if hsp.evalue <= evalue]
        if not hsps or any(is_query_copy(hsp, query) for hsp in hsps):
            continue
        covered = [False] * len(query)
        for hsp in hsps:
            if not 1 <= hsp.qstart <= hsp.qend <= len(query) or not aligned_positions(hsp, covered):
                raise HitTableError("%s: alignment with %s does not fit the query's %d residues "
                                    "(%d to %d)" % (path, hsp.subject, len(query),
                                                    hsp.qstart, hsp.qend))
        included += 1
        for position, aligned in enumerate(covered):
            counts[position] += aligned
    shares = [(included - count) / included if included else 0.0 for count in counts]
    return LastRound(len(rounds), included, shares)
