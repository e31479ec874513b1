"""The consensus of several prediction tables of one chain: per residue the mean of
their second-stage H, E and C scores, and the class by the programs' own rule,
written as a table in the programs' own format.

The scores are taken as the decimals the tables show and averaged exactly, so
that a tie between two means is a tie whatever the order of the tables; each
mean is then rounded to three decimals, halves upwards."""

import fractions
import math

from quorin import formats
from quorin.formats import CLASSES
from quorin.tool import ToolError


def decided_class(h, e, c):
    """The programs' rule: ties go to H before E and C, and to E before C."""
    if h >= e and h >= c:
        return "H"
    if e >= h and e >= c:
        return "E"
    return "C"


def exact(score):
    # A score read from a table is the float nearest the decimal written there;
    # its shortest representation gives that decimal back.
    return fractions.Fraction(repr(score))


def rounded(value):
    """VALUE to three decimals, halves upwards, as a float that prints them."""
    return math.floor(value * 1000 + fractions.Fraction(1, 2)) / 1000


def consensus_text(tables, names):
    """The consensus table of TABLES (formats.Table), read from the files NAMES;
    a ToolError when they are not tables of one chain."""
    if not tables:
        raise ToolError("a consensus needs at least one table")
    first = tables[0]
    for table, name in zip(tables[1:], names[1:]):
        if table.letters != first.letters:
            raise ToolError("%s and %s are not tables of the same chain (%d and %d residues%s)"
                            % (names[0], name, len(first.letters), len(table.letters),
                               "" if len(table.letters) != len(first.letters) else ", other letters"))
    rows = [formats.TABLE_HEADER_LINE % len(first.letters)]
    for number, letter in enumerate(first.letters, 1):
        sums = [sum(exact(table.scores[number - 1][k]) for table in tables) for k in range(len(CLASSES))]
        means = [total / len(tables) for total in sums]
        rows.append(formats.TABLE_ROW_LINE % ((number, letter, decided_class(*means)) + tuple(rounded(mean) for mean in means)))
    return "".join(rows)


def consensus_of(paths):
    """The consensus table text of the prediction tables PATHS."""
    return consensus_text([formats.read_table(path) for path in paths], list(paths))
