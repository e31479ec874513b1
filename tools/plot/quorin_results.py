"""Per-epoch result files of a quorin3 / quorin6 training run, and the best epoch.

Shared by quorin-curve (one run) and quorin-cv-curve (the folds of a
cross-validation), so that both mark the same epoch as best.
"""

import math
import os
import re

from quorin_gnuplot import ToolError

RESULT_DIR = "test_rst$O$"
WEIGHT_DIR = "WGT$O$"

# net1=1894(0.70018) net2=1843(0.68133) 2705(10); "%7.5f" pads nan to "    nan".
LINE = re.compile(r"net1=(\d+)\( *(-?nan|\d+\.\d+)\) net2=(\d+)\( *(-?nan|\d+\.\d+)\) "
                  r"(\d+)\((\d+)\)")


class Epoch:
    def __init__(self, number, acc1, acc2, text1, text2):
        self.number = number
        self.acc = (acc1, acc2)
        self.text = (text1, text2)


def parse_accuracy(text):
    """An accuracy as written: 0..1 or nan; ValueError otherwise."""
    if text.endswith("nan"):
        return math.nan
    value = float(text)
    if not 0.0 <= value <= 1.0:
        raise ValueError
    return value


def read_result(path):
    try:
        with open(path, "r", newline="") as handle:
            content = handle.read()
    except (OSError, UnicodeDecodeError) as error:
        raise ToolError("cannot read %s: %s" % (path, error))
    lines = [line.rstrip("\r") for line in content.split("\n")]
    lines = [line for line in lines if line.strip()]
    if not lines:
        raise ToolError("%s: empty result file (expected one line "
                        "'net1=N(ACC) net2=N(ACC) N(N)')" % path)
    if len(lines) > 1:
        raise ToolError("%s: %d lines, expected one: '%s'" % (path, len(lines), lines[1]))
    line = lines[0]
    match = LINE.fullmatch(line.strip())
    values = None
    if match:
        try:
            values = (parse_accuracy(match.group(2)), parse_accuracy(match.group(4)))
        except ValueError:
            values = None
    if values is None:
        raise ToolError("%s: malformed result line '%s' (expected "
                        "'net1=N(ACC) net2=N(ACC) N(N)')" % (path, line))
    return Epoch(0, values[0], values[1], match.group(2), match.group(4))


EPOCH = re.compile(r"[1-9][0-9]*")


def epoch_of(name, tag):
    """The epoch number of NAME as a file of run TAG, or None."""
    if name.startswith(tag) and EPOCH.fullmatch(name[len(tag):]):
        return int(name[len(tag):])
    return None


def ambiguous_tags(names, tag):
    """Tags of other runs whose result files cannot be told apart from TAG's.

    A name is TAG followed by the epoch, so the files of TAG and of TAG plus
    digits ("run" and "run1": run12 is epoch 12 of one and 2 of the other)
    mix. A shorter tag shows by files that are not TAG's; a longer one by
    numbers past a gap, since a run writes its epochs 1, 2, 3, ... in turn.
    """
    found = set()
    digits = re.search(r"[0-9]+$", tag)
    for cut in range(digits.start(), len(tag)) if digits else ():
        shorter = tag[:cut]
        if shorter and tag[cut] != "0" and any(
                epoch_of(name, shorter) is not None and epoch_of(name, tag) is None for name in names):
            found.add(shorter)
    numbers = {epoch_of(name, tag) for name in names} - {None}
    unbroken = 0
    while unbroken + 1 in numbers:
        unbroken += 1
    for number in sorted(numbers):
        text = str(number)
        cuts = [cut for cut in range(1, len(text)) if text[cut] != "0"]
        if number > unbroken and cuts:
            found.add(tag + text[:cuts[0]])
    return sorted(found)


def read_run(root, tag):
    """The epochs of run TAG under ROOT, in numeric order."""
    directory = os.path.join(root, RESULT_DIR)
    if not os.path.isdir(directory):
        raise ToolError("no result directory %s" % directory)
    names = os.listdir(directory)
    others = ambiguous_tags(names, tag)
    if others:
        raise ToolError("the result files of run %s in %s cannot be told apart from those of %s (tags found: %s); "
                        "give runs tags that do not end in a digit, or move one run's files elsewhere"
                        % (tag, directory, ", ".join(others), ", ".join(sorted(others + [tag]))))
    found = []
    for name in names:
        number = epoch_of(name, tag)
        if number is not None:
            found.append((number, os.path.join(directory, name)))
    if not found:
        raise ToolError("no result files %s<epoch> in %s" % (tag, directory))
    found.sort()
    epochs = []
    for number, path in found:
        epoch = read_result(path)
        epoch.number = number
        epochs.append(epoch)
    return epochs


def best_epoch(epochs, stage):
    """The first epoch reaching the stage's maximum accuracy, or None."""
    best = None
    for epoch in epochs:
        value = epoch.acc[stage]
        if not math.isnan(value) and (best is None or value > best.acc[stage]):
            best = epoch
    return best


def datablock(name, epochs, stage):
    """Gnuplot epoch/accuracy rows; a blank line breaks the curve at gaps and nan."""
    rows = ["$%s << EOD" % name]
    previous = None
    for epoch in epochs:
        value = epoch.acc[stage]
        if math.isnan(value):
            if rows[-1] != "":
                rows.append("")
            previous = None
            continue
        if previous is not None and epoch.number != previous + 1 and rows[-1] != "":
            rows.append("")
        rows.append("%d %.5f" % (epoch.number, value))
        previous = epoch.number
    rows.append("EOD")
    return "\n".join(rows)
