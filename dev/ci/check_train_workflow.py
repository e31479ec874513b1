#!/usr/bin/env python3
"""Checks the outputs of workflow/train.smk in OUTDIR against the protein list
it ran on: the tables' columns, folds that cover every protein exactly once and
keep groups whole, lists that never mix a fold's test proteins into training or
epoch choice, each fold's epoch being the first best of its own held-out curve,
the final models and, with two programs or more, the consensus: each fold's
consensus tables the mean of the programs' tables, and the summary's pooled
figures those of quorin-eval on them. Prints one line per problem; exit status
1 if any.

    check_train_workflow.py OUTDIR PROTEINS FOLDS PROGRAM...

quorin-eval: the one in $QUORIN_BUILD, else in build/ of this tree.
"""

import hashlib
import math
import os
import subprocess
import sys
import tempfile

SUMMARY = ["program", "folds", "proteins", "residues", "Q3_mean", "Q3_sd", "SOV_mean", "SOV_sd",
           "Q3_pooled", "SOV_pooled", "fold_epochs", "final_epoch", "folds_best_at_last_epoch"]
FOLDS = ["program", "fold", "proteins", "residues", "epoch", "validation_net2", "Q3", "SOV"]
ASSIGNMENT = ["protein", "group", "fold", "directory"]
MODEL_KEYS = ["program", "version", "weights", "weights sha256", "epoch", "data list",
              "data list sha256", "cross-validation", "Q3", "SOV'99"]
CONSENSUS = "consensus"
TOP = os.path.abspath(os.path.join(os.path.dirname(__file__), os.pardir, os.pardir))
EVAL = os.path.join(os.environ.get("QUORIN_BUILD") or os.path.join(TOP, "build"), "quorin-eval")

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
            if key != "warning":   # the summary's warnings about the program come last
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


def check_summaries(outdir, programs, proteins, k, medians, lates, scored):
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
        if r["program"] == CONSENSUS and (r["Q3_pooled"], r["SOV_pooled"]) != (scored["Q3"], scored["SOV"]):
            problem("summary.tsv consensus: pooled Q3 %s and SOV %s, quorin-eval of the mean tables %s and %s"
                    % (r["Q3_pooled"], r["SOV_pooled"], scored["Q3"], scored["SOV"]))
    rows = table(os.path.join(outdir, "folds.tsv"), FOLDS)
    for program in programs:
        mine = [r for r in rows if r["program"] == program]
        if [r["fold"] for r in mine] != [str(f) for f in range(1, k + 1)]:
            problem("folds.tsv %s: folds %s" % (program, [r["fold"] for r in mine]))
        if sum(int(r["proteins"]) for r in mine) != len(proteins):
            problem("folds.tsv %s: the folds' proteins do not add up to %d" % (program, len(proteins)))
        if not all(0 <= number(r["Q3"]) <= 100 for r in mine):
            problem("folds.tsv %s: Q3 %s outside 0 to 100" % (program, [r["Q3"] for r in mine]))


def thousandths(text):
    """A table's score as a whole number of thousandths: exact, unlike floats."""
    whole, _, decimals = text.partition(".")
    return int(whole) * 1000 + int((decimals + "000")[:3])


def mean_table(paths):
    """The expected consensus of the tables PATHS: per residue the mean of their
    scores, halves rounded up, and the class of the largest mean, ties going to
    H, then E."""
    tables = []
    for path in paths:
        with open(path) as handle:
            tables.append([line.split() for line in handle.read().splitlines()[1:] if line.strip()])
    n = len(tables)
    lines = ["%5d        H      E      C" % len(tables[0])]
    for rows in zip(*tables):
        sums = [sum(thousandths(row[3 + c]) for row in rows) for c in range(3)]
        decided = "HEC"[sums.index(max(sums))]
        means = [(2 * total + n) // (2 * n) / 1000 for total in sums]
        lines.append("%4d %c %c %6.3f %6.3f %6.3f" % ((int(rows[0][0]), rows[0][1], decided) + tuple(means)))
    return "\n".join(lines) + "\n"


def check_consensus(outdir, programs, fold_of, k, work):
    """Each fold's consensus tables against the programs' tables, and quorin-eval
    of the expected tables against the summary's pooled figures."""
    pairs = []
    for fold in range(1, k + 1):
        members = [n for n in sorted(fold_of) if fold_of[n] == fold]
        test = os.path.join(outdir, CONSENSUS, "fold%d" % fold, "test")
        once("consensus fold %d scored proteins" % fold, evaluated(os.path.join(test, "eval.tsv")), members)
        with open(os.path.join(test, "pairs.txt")) as handle:
            secdat = {os.path.basename(os.path.dirname(line.split()[0])): line.split()[1] for line in handle}
        for name in members:
            expected = mean_table([os.path.join(outdir, program, "fold%d" % fold, "test", "tables", name, "table.txt")
                                   for program in programs])
            with open(os.path.join(test, "tables", name, "table.txt")) as handle:
                if handle.read() != expected:
                    problem("consensus fold %d: the table of %s is not the mean of the programs' tables" % (fold, name))
            path = os.path.join(work, name, "table.txt")
            os.makedirs(os.path.dirname(path))
            with open(path, "w") as handle:
                handle.write(expected)
            pairs.append("%s %s\n" % (path, secdat.get(name, "missing")))
    with open(os.path.join(work, "pairs.txt"), "w") as handle:
        handle.writelines(pairs)
    scored = subprocess.run([EVAL, "--tsv", "--pairs", os.path.join(work, "pairs.txt")], stdout=subprocess.PIPE,
                            universal_newlines=True, check=True).stdout.splitlines()
    return dict(zip(scored[0].split("\t"), scored[-1].split("\t")))


def counts(path):
    """(residues right, residues of the commonest observed class, residues) of the
    ALL row of a quorin-eval --tsv table."""
    with open(path) as handle:
        lines = handle.read().splitlines()
    row = dict(zip(lines[0].split("\t"), lines[-1].split("\t")))
    cell = {(x, y): int(row["obs%s_pred%s" % (x, y)]) for x in "HEC" for y in "HEC"}
    right = sum(cell[x, x] for x in "HEC")
    commonest = max(sum(cell[x, y] for y in "HEC") for x in "HEC")
    return right, commonest, int(row["residues"])


def check_warnings(outdir, measured, programs, k):
    """A warning in summary.txt, and in the program's MODEL.txt, exactly when its
    predictions are right no more often than the commonest class of each fold's
    proteins at every residue, in a fold or pooled."""
    with open(os.path.join(outdir, "summary.txt")) as handle:
        notes = handle.read().splitlines()
    for label in measured:
        folds = [counts(os.path.join(outdir, label, "fold%d" % f, "test", "eval.tsv")) for f in range(1, k + 1)]
        pooled = tuple(map(sum, zip(*folds)))
        useless = any(residues and right <= commonest for right, commonest, residues in folds + [pooled])
        shown = "the consensus of %s" % " and ".join(programs) if label == CONSENSUS else label
        said = [line for line in notes if line.startswith("warning: %s is no better than predicting the "
                                                          "commonest class" % shown)]
        if len(said) != useless:
            problem("summary.txt: %d warnings that %s is no better than the commonest class, expected %d"
                    % (len(said), label, useless))
        if label != CONSENSUS:
            with open(os.path.join(outdir, label, "final", "MODEL.txt")) as handle:
                if said and said[0] not in handle.read().splitlines():
                    problem("%s MODEL.txt lacks the warning '%s'" % (label, said[0]))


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
    measured, scored = programs, {}
    if len(programs) > 1:
        measured = programs + [CONSENSUS]
        medians[CONSENSUS] = lates[CONSENSUS] = "-"   # the consensus trains nothing itself
        with tempfile.TemporaryDirectory() as work:
            scored = check_consensus(outdir, programs, fold_of, k, work)
    check_summaries(outdir, measured, proteins, k, medians, lates, scored)
    check_warnings(outdir, measured, programs, k)
    for text in problems:
        print("problem: " + text)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
