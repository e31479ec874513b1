"""Composes the four profile files that quorin reads besides "pssm.txt".

  mtx       the checkpoint's scores times 100, NCBIstdaa order, after a head of
            search parameters
  freqccw   the ASCII matrix's weighted observed percentages / 100
  profw     ln(target frequency / background frequency), ASCII column order
  freqccwG  the "freqccw" row and the share of the last round's sequences with
            no residue aligned at the position
The decimals are those of the example data the example weights were trained on.
"""

import math

from quorin.profile.ascii_matrix import COLUMNS
from quorin.profile.checkpoint import NCBISTDAA

# Amino-acid background frequencies of Robinson and Robinson (1991, PNAS 88:8880),
# per thousand, as BLAST uses them for its position-specific matrices.
ROBINSON = {
    "A": 78.05, "C": 19.25, "D": 53.64, "E": 62.95, "F": 38.56, "G": 73.77, "H": 21.99,
    "I": 51.42, "K": 57.44, "L": 90.19, "M": 22.43, "N": 44.87, "P": 52.03, "Q": 42.64,
    "R": 51.29, "S": 71.20, "T": 58.41, "V": 64.41, "W": 13.30, "Y": 32.16,
}
# Scores of letters a matrix does not score.
UNSET_SCORE = -32768


def background_frequencies():
    # Normalised the way BLAST does it: the sum taken in NCBIstdaa order.
    total = 0.0
    for letter in NCBISTDAA:
        total += ROBINSON.get(letter, 0.0)
    return {letter: value / total for letter, value in ROBINSON.items()}


BACKGROUND = background_frequencies()
COLUMN_INDEX = [NCBISTDAA.index(letter) for letter in COLUMNS]


def values(texts):
    return " ".join(texts)


def mtx(sequence, checkpoint, rounds, evalue, included):
    head = [str(len(sequence)), sequence,
            str(checkpoint.gap_open), str(checkpoint.gap_extend),
            "%.4f" % checkpoint.lambda_, "%.4f" % checkpoint.kappa, "%.4f" % checkpoint.h,
            "%.4f" % checkpoint.lambda_ungapped, "%.4f" % checkpoint.kappa_ungapped,
            "%.4f" % checkpoint.h_ungapped,
            "100", str(rounds), "%g" % evalue, str(included)]
    rows = [values(str(score if score == UNSET_SCORE else score * 100) for score in scores)
            for scores in checkpoint.scores]
    return "\n".join(head + rows) + "\n"


def frequency_values(row):
    return ["%.2f" % row.information] + ["%.2f" % (percent / 100) for percent in row.percentages]


def freqccw(sequence, ascii_rows):
    lines = [str(len(sequence))]
    for number, (letter, row) in enumerate(zip(sequence, ascii_rows), 1):
        lines.append(values([str(number), letter] + frequency_values(row)))
    return "\n".join(lines) + "\n"


def log_odds(frequencies, scores, lambda_ungapped):
    """ln(target / background) per ASCII column; a target frequency of 0 (a position
    no included sequence reaches) has no logarithm, so the score, which psiblast
    made from the same odds, stands in for it, scaled back by the ungapped lambda."""
    result = []
    for letter, index in zip(COLUMNS, COLUMN_INDEX):
        frequency = frequencies[index]
        if frequency > 0.0:
            result.append(math.log(frequency / BACKGROUND[letter]))
        else:
            result.append(scores[index] * lambda_ungapped)
    return result


def profw(sequence, ascii_rows, checkpoint):
    lines = [str(len(sequence))]
    for number, letter in enumerate(sequence, 1):
        odds = log_odds(checkpoint.freq_ratios[number - 1], checkpoint.scores[number - 1],
                        checkpoint.lambda_ungapped)
        lines.append(values([str(number), letter, "%.2f" % ascii_rows[number - 1].relative_weight]
                            + ["%.3f" % value for value in odds]))
    return "\n".join(lines) + "\n"


def freqccw_gaps(sequence, ascii_rows, gap_shares):
    lines = [str(len(sequence))]
    for number, (letter, row, share) in enumerate(zip(sequence, ascii_rows, gap_shares), 1):
        lines.append(values([str(number), letter] + frequency_values(row) + ["%.3f" % share]))
    return "\n".join(lines) + "\n"
