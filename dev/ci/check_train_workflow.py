#!/usr/bin/env python3
"""Checks the outputs of workflow/train.smk in OUTDIR against the protein list
it ran on: the tables' columns, folds that cover every protein exactly once and
keep groups whole, lists that never mix a fold's test proteins into training or
epoch choice, each fold's epoch being the first best of its own held-out curve,
and the final models. Prints one line per problem; exit status 1 if any.

    check_train_workflow.py OUTDIR PROTEINS FOLDS PROGRAM...
"""

import hashlib
import math
import os
import sys

SUMMARY = ["program", "folds", "proteins", "residues", "Q3_mean", "Q3_sd", "SOV_mean", "SOV_sd",
           "Q3_pooled", "SOV_pooled", "fold_epochs", "final_epoch", "folds_best_at_last_epoch"]
FOLDS = ["program", "fold", "proteins", "residues", "epoch", "validation_net2", "Q3", "SOV"]
ASSIGNMENT = ["protein", "group", "fold", "directory"]
MODEL_KEYS = ["program", "version", "weights", "weights sha256", "epoch", "data list",
              "data list sha256", "cross-validation", "Q3", "SOV'99"]

problems = []


def problem(text):
    problems.append(text)


def table(path, columns):
    with open(path) as handle:
        rows = [line.rstrip("\n").split("\t") for line in handle if line.strip()]
    if not rows or rows[0] != columns:
        problem("%s: columns %s, expected %s" % (path, rows[0] if rows else "none", columns))
        return []
    for number, row in enumerate(rows[1:], 2):
        if len(row) != len(columns):
            problem("%s:%d: %d fields, expected %d" % (path, number, len(row), len(columns)))
    return [dict(zip(columns, row)) for row in rows[1:]]


def names_in(path):
    with open(path) as handle:
        return [os.path.basename(line.split()[0]) for line in handle if line.split()]


def evaluated(path):
    """Proteins scored in a quorin-eval --tsv table (without the ALL row)."""
    with open(path) as handle:
        rows = [line.split("\t")[0] for line in handle if line.strip()][1:]
    return [name for name in rows if name != "ALL"]


def number(text):
    try:
        return float(text)
    except ValueError:
        return None


def once(label, found, expected):
    if sorted(found) != sorted(expected):
        extra = sorted(set(found) - set(expected)) + sorted({n for n in found if found.count(n) > 1})
        missing = sorted(set(expected) - set(found))
        problem("%s: not every protein exactly once (missing %s, extra or repeated %s)"
                % (label, missing, extra))


def check_assignment(outdir, proteins, k):
    rows = table(os.path.join(outdir, "assignment.tsv"), ASSIGNMENT)
    once("assignment.tsv", [r["protein"] for r in rows], list(proteins))
    fold_of = {r["protein"]: int(r["fold"]) for r in rows}
    folds_of_group = {}
    for r in rows:
        folds_of_group.setdefault(r["group"], set()).add(int(r["fold"]))
        if r["group"] != proteins.get(r["protein"], r["group"]):
            problem("assignment.tsv: %s is in group %s, the list says %s"
                    % (r["protein"], r["group"], proteins[r["protein"]]))
    for group, folds in folds_of_group.items():
        if len(folds) > 1:
            problem("assignment.tsv: group %s is split over folds %s" % (group, sorted(folds)))
    if set(fold_of.values()) != set(range(1, k + 1)):
        problem("assignment.tsv: folds %s, expected 1..%d" % (sorted(set(fold_of.values())), k))
    return fold_of


def check_lists(outdir, fold_of, k):
    everyone = sorted(fold_of)
    for fold in range(1, k + 1):
        lists = {part: names_in(os.path.join(outdir, "lists", "fold%d" % fold, part + ".txt"))
                 for part in ("train", "validation", "test")}
        test = [n for n in everyone if fold_of[n] == fold]
        validation = [n for n in everyone if fold_of[n] == fold % k + 1]
        once("fold %d test list" % fold, lists["test"], test)
        once("fold %d validation list" % fold, lists["validation"], validation)
        once("fold %d lists together" % fold, sum(lists.values(), []), everyone)


def first_best(curve_path):
    """(epoch, accuracy) of the curve's first best epoch, and its last epoch."""
    best = last = None
    with open(curve_path) as handle:
        for line in handle.read().splitlines()[1:]:
            epoch, _, net2 = line.split("\t")
            last = int(epoch)
            value = number(net2)
            if value is not None and not math.isnan(value) and (best is None or value > best[1]):
                best = (int(epoch), value)
    return best, last


def check_program(outdir, program, fold_of, k):
    everyone = sorted(fold_of)
    scored = []
    epochs = []
    late = 0
    for fold in range(1, k + 1):
        directory = os.path.join(outdir, program, "fold%d" % fold)
        names = evaluated(os.path.join(directory, "test", "eval.tsv"))
        once("%s fold %d scored proteins" % (program, fold), names,
             [n for n in everyone if fold_of[n] == fold])
        scored += names
        with open(os.path.join(directory, "epoch.txt")) as handle:
            epoch = int(handle.read().split()[0])
        best, last = first_best(os.path.join(directory, "curve.tsv"))
        late += epoch == last
        if best is None or best[0] != epoch:
            problem("%s fold %d: kept epoch %d, its held-out curve is best at %s"
                    % (program, fold, epoch, best))
        epochs.append(epoch)
    once("%s, all folds' scored proteins" % program, scored, everyone)
    once("%s/eval.tsv" % program, evaluated(os.path.join(outdir, program, "eval.tsv")), everyone)
    return sorted(epochs)[(k - 1) // 2], late


def check_final(outdir, program, median, count):
    final = os.path.join(outdir, program, "final")
    with open(os.path.join(final, "epoch.txt")) as handle:
        epoch = int(handle.read().split()[0])
    if epoch != median:
        problem("%s final model: epoch %d, the folds' median is %d" % (program, epoch, median))
    card = {}
    with open(os.path.join(final, "MODEL.txt")) as handle:
        for line in handle:
            key, _, value = line.rstrip("\n").partition(": ")
            card[key] = value
    if list(card) != MODEL_KEYS:
        problem("%s MODEL.txt: keys %s, expected %s" % (program, list(card), MODEL_KEYS))
    data_list = os.path.join(final, "data", "bin", "list_train5527")
    if len(names_in(data_list)) != count:
        problem("%s final model: trained on %d proteins, expected %d"
                % (program, len(names_in(data_list)), count))
    with open(data_list, "rb") as handle:
        if card.get("data list sha256") != hashlib.sha256(handle.read()).hexdigest():
            problem("%s MODEL.txt: the data list's checksum is wrong" % program)
    if not card.get("epoch", "").startswith("%d " % median):
        problem("%s MODEL.txt: epoch '%s', expected %d" % (program, card.get("epoch"), median))


def check_summaries(outdir, programs, proteins, k, medians, lates):
    rows = table(os.path.join(outdir, "summary.tsv"), SUMMARY)
    if [r["program"] for r in rows] != programs:
        problem("summary.tsv: programs %s, expected %s" % ([r["program"] for r in rows], programs))
    for r in rows:
        if r["folds"] != str(k) or r["proteins"] != str(len(proteins)):
            problem("summary.tsv %s: %s folds, %s proteins; expected %d and %d"
                    % (r["program"], r["folds"], r["proteins"], k, len(proteins)))
        for column in SUMMARY[4:10]:
            if number(r[column]) is None:
                problem("summary.tsv %s: %s is '%s', not a number" % (r["program"], column, r[column]))
        if r["final_epoch"] != str(medians.get(r["program"])):
            problem("summary.tsv %s: final epoch %s" % (r["program"], r["final_epoch"]))
        if r["folds_best_at_last_epoch"] != str(lates.get(r["program"])):
            problem("summary.tsv %s: %s folds best at their last epoch, expected %s"
                    % (r["program"], r["folds_best_at_last_epoch"], lates.get(r["program"])))
    rows = table(os.path.join(outdir, "folds.tsv"), FOLDS)
    for program in programs:
        mine = [r for r in rows if r["program"] == program]
        if [r["fold"] for r in mine] != [str(f) for f in range(1, k + 1)]:
            problem("folds.tsv %s: folds %s" % (program, [r["fold"] for r in mine]))
        if sum(int(r["proteins"]) for r in mine) != len(proteins):
            problem("folds.tsv %s: the folds' proteins do not add up to %d" % (program, len(proteins)))


def main():
    outdir, list_path, k, programs = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4:]
    proteins = {}
    with open(list_path) as handle:
        for line in handle:
            fields = line.split()
            if fields and not fields[0].startswith("#"):
                name = os.path.basename(os.path.normpath(fields[0]))
                proteins[name] = fields[1] if len(fields) > 1 else name
    fold_of = check_assignment(outdir, proteins, k)
    check_lists(outdir, fold_of, k)
    medians, lates = {}, {}
    for program in programs:
        medians[program], lates[program] = check_program(outdir, program, fold_of, k)
        check_final(outdir, program, medians[program], len(proteins))
    check_summaries(outdir, programs, proteins, k, medians, lates)
    for text in problems:
        print("problem: " + text)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
