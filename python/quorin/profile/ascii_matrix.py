"""Reads psiblast's ASCII matrix (-out_ascii_pssm), the file quorin keeps as "pssm.txt".

A row: position, letter, 20 scores, 20 weighted observed percentages (both in
the column order A R N D C Q E G H I L K M F P S T W Y V), the information per
position and the relative weight of gapless real matches to pseudocounts.
Fields are read by blanks, not by column: psiblast widens its columns when a
score needs more room. The statistics below the rows end with the line "PSI
Gapped": psiblast does not notice when the disk is full and leaves the file
short, so a file without it is refused.
"""

COLUMNS = "ARNDCQEGHILKMFPSTWYV"
HEADER = "A R N D C Q E G H I L K M F P S T W Y V".split() * 2
LAST_LINE = "PSI Gapped"


class AsciiMatrixError(Exception):
    pass


class Row:
    def __init__(self, letter, scores, percentages, information, relative_weight):
        self.letter = letter
        self.scores = scores                # 20 integers
        self.percentages = percentages      # 20 integers, 0 to 100
        self.information = information
        self.relative_weight = relative_weight


def parse_row(fields, expected_position, path, line_number):
    if len(fields) != 44:
        raise AsciiMatrixError("%s:%d: %d fields, expected 44 (position, letter, 20 scores, "
                               "20 percentages, information, relative weight)"
                               % (path, line_number, len(fields)))
    try:
        position = int(fields[0])
        scores = [int(value) for value in fields[2:22]]
        percentages = [int(value) for value in fields[22:42]]
        information = float(fields[42])
        relative_weight = float(fields[43])
    except ValueError:
        raise AsciiMatrixError("%s:%d: a field is not a number where psiblast writes one"
                               % (path, line_number))
    if position != expected_position:
        raise AsciiMatrixError("%s:%d: position %d, expected %d"
                               % (path, line_number, position, expected_position))
    if len(fields[1]) != 1:
        raise AsciiMatrixError("%s:%d: residue '%s' is not one letter" % (path, line_number, fields[1]))
    return Row(fields[1], scores, percentages, information, relative_weight)


def read_ascii_matrix(path):
    """The rows of the matrix, position 1 first."""
    try:
        with open(path, "r", encoding="ascii") as handle:
            lines = handle.read().split("\n")
    except (OSError, UnicodeDecodeError) as error:
        raise AsciiMatrixError("cannot read %s: %s" % (path, error))
    header = next((number for number, line in enumerate(lines) if line.split() == HEADER), None)
    if header is None:
        raise AsciiMatrixError("%s: no column header 'A R N D ... Y V A R N D ... Y V'" % path)
    rows = []
    for number in range(header + 1, len(lines)):
        fields = lines[number].split()
        if not fields:
            break
        rows.append(parse_row(fields, len(rows) + 1, path, number + 1))
    if not rows:
        raise AsciiMatrixError("%s: no matrix rows after the column header" % path)
    if not any(line.startswith(LAST_LINE) for line in lines[number:]):
        raise AsciiMatrixError("%s: ends early, without the closing line '%s ...'" % (path, LAST_LINE))
    return rows
