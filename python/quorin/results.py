"""The per-epoch results of a quorin3 / quorin6 training run, and its best epoch.

quorin-curve (one run), quorin-cv-curve (the folds of a cross-validation) and
the training workflow all choose the best epoch here, so that they agree.
"""

import math
import os
import re

from quorin.formats import FormatError, read_result

RESULT_DIR = "test_rst$O$"
WEIGHT_DIR = "WGT$O$"
FIRST_STAGE, SECOND_STAGE = 0, 1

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
    """The epochs of run TAG under the output directory ROOT, in numeric order."""
    directory = os.path.join(root, RESULT_DIR)
    if not os.path.isdir(directory):
        raise FormatError("no result directory %s" % directory)
    names = os.listdir(directory)
    others = ambiguous_tags(names, tag)
    if others:
        raise FormatError("the result files of run %s in %s cannot be told apart from those of %s (tags found: %s); "
                          "give runs tags that do not end in a digit, or move one run's files elsewhere"
                          % (tag, directory, ", ".join(others), ", ".join(sorted(others + [tag]))))
    found = sorted((number, name) for name in names if (number := epoch_of(name, tag)) is not None)
    if not found:
        raise FormatError("no result files %s<epoch> in %s" % (tag, directory))
    return [read_result(os.path.join(directory, name), number) for number, name in found]


def snapshot(root, tag, epoch):
    """The weight file a run wrote after EPOCH."""
    return os.path.join(root, WEIGHT_DIR, "%s%d" % (tag, epoch.number))


def best_epoch(epochs, stage):
    """The first epoch reaching the stage's maximum accuracy, or None when no
    epoch scored anything."""
    best = None
    for epoch in epochs:
        value = epoch.acc[stage]
        if not math.isnan(value) and (best is None or value > best.acc[stage]):
            best = epoch
    return best


def stopped_early(epochs, best):
    """Whether BEST is the run's last epoch: the accuracy was still rising when the
    run stopped, and more epochs may do better."""
    return best is not None and best.number == epochs[-1].number


def missing_epochs(epochs):
    """Ranges (first, last) of the epoch numbers from 1 to the last epoch without a file."""
    present = {epoch.number for epoch in epochs}
    ranges = []
    start = None
    for number in range(1, epochs[-1].number + 2):
        if number not in present and number <= epochs[-1].number:
            if start is None:
                start = number
        elif start is not None:
            ranges.append((start, number - 1))
            start = None
    return ranges
