"""quorin-convert: a quorin3 / quorin6 prediction table in formats other tools read."""

import argparse
import math
import sys

from quorin import formats, tool
from quorin.formats import CLASSES

PROGRAM = "quorin-convert"
HORIZ_WIDTH = 60

DESCRIPTION = """\
Converts a prediction table of quorin3 or quorin6 into
  ss2    the vertical three-state format: per residue its number, letter,
         predicted class and the probabilities of C, H and E (in that order)
  horiz  the horizontal format: blocks of 60 residues with a confidence line
         (0 to 9 per residue), the predicted classes and the sequence
  fasta  a FASTA record whose sequence is the predicted classes (H, E, C)
which structure-modelling and alignment tools read."""

EPILOG = """\
The table's three scores are independent logistic outputs between 0 and 1;
they need not add up to 1. The probabilities are the scores divided by their
sum (1/3 each when all three are 0), so the most probable class is the
table's predicted class. The confidence is the probability of the predicted
class minus the next highest, times 10, rounded down (0 to 9; 10 is written
as 9). The predicted class is the table's, also in the fasta and horiz
formats. Exit status: 0 success, 1 unreadable or malformed table or failed
write, 2 usage error."""


class Residue:
    def __init__(self, letter, predicted, scores):
        self.letter = letter
        self.predicted = predicted
        self.scores = scores      # H, E, C as in the table

    def probabilities(self):
        total = sum(self.scores)
        if total <= 0.0:
            return {name: 1.0 / 3.0 for name in CLASSES}
        return {name: score / total for name, score in zip(CLASSES, self.scores)}

    def confidence(self):
        probabilities = sorted(self.probabilities().values(), reverse=True)
        # Rounded to 6 decimals first, so that a lead of exactly 0.5 written as
        # 0.49999999999999994 still counts as 5.
        lead = round(10.0 * (probabilities[0] - probabilities[1]), 6)
        return min(9, int(math.floor(lead)))


def read_residues(path):
    table = formats.read_table(path)
    return [Residue(*row) for row in zip(table.letters, table.predicted, table.scores)]


def to_ss2(residues, name):
    lines = ["# PSIPRED VFORMAT (quorin: %s)" % name, ""]
    for number, residue in enumerate(residues, 1):
        p = residue.probabilities()
        lines.append("%4d %s %s  %6.3f %6.3f %6.3f"
                     % (number, residue.letter, residue.predicted, p["C"], p["H"], p["E"]))
    return "\n".join(lines) + "\n"


def ruler(start, length):
    """Residue numbers of a horizontal block, each ending above its residue."""
    text = ""
    for number in range(start + 10 - start % 10 if start % 10 else start, start + length, 10):
        if number % 10 == 0:
            column = number - start + 1
            text += str(number).rjust(column - len(text))
    return text


def to_horiz(residues, name):
    lines = ["# PSIPRED HFORMAT (quorin: %s)" % name]
    for start in range(0, len(residues), HORIZ_WIDTH):
        block = residues[start:start + HORIZ_WIDTH]
        lines += ["",
                  "Conf: " + "".join(str(residue.confidence()) for residue in block),
                  "Pred: " + "".join(residue.predicted for residue in block),
                  "  AA: " + "".join(residue.letter for residue in block),
                  "      " + ruler(start + 1, len(block))]
    return "\n".join(lines) + "\n\n"


def to_fasta(residues, name):
    return formats.fasta_record(name, "".join(residue.predicted for residue in residues))


FORMATS = {"ss2": to_ss2, "horiz": to_horiz, "fasta": to_fasta}


def write(text, output):
    if output == "-":
        sys.stdout.write(text)
        sys.stdout.flush()
        return
    tool.write_whole(output, text, ".quorin-convert.")


def cli(argv):
    parser = argparse.ArgumentParser(prog=PROGRAM, description=DESCRIPTION, epilog=EPILOG,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--to", required=True, choices=sorted(FORMATS), help="output format")
    parser.add_argument("--name", help="protein name for the header (default: the directory "
                                       "holding TABLE, or TABLE's file name in the current "
                                       "directory)")
    parser.add_argument("table", metavar="TABLE", help="prediction table of quorin3 or quorin6")
    parser.add_argument("output", metavar="OUTPUT", nargs="?", default="-",
                        help="output file (default '-': standard output)")
    args = parser.parse_args(argv)
    name = args.name or formats.record_name(args.table)
    try:
        write(FORMATS[args.to](read_residues(args.table), name), args.output)
    except formats.FormatError as error:
        print("%s: %s" % (PROGRAM, error), file=sys.stderr)
        return 1
    except OSError as error:
        print("%s: cannot write %s: %s" % (PROGRAM, args.output, error.strerror or error),
              file=sys.stderr)
        return 1
    return 0


def main():
    """The console script: exit status and messages as every quorin command gives them."""
    return tool.run(PROGRAM, cli, sys.argv[1:])
