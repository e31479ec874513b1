# Cross-validated training of quorin3 and quorin6, and a final model.
# See docs/workflows.md. Config keys: proteins (required), programs, folds,
# seed, epochs, threads, outdir, eval, cv_curve, train_runtime (optional).
#
# The proteins are split into k folds (whole groups when the list has a group
# column). For every program and fold, the program trains on the other folds
# but one, the next fold being the held-out list of the run: the epoch kept is
# the one with the best second-stage accuracy there, and the fold itself,
# never used to choose anything, is predicted with it and scored. With two
# programs or more, their consensus (the mean of their scores) on each fold is
# scored too. The final model trains on all proteins for the median of the
# epochs the folds chose.

import hashlib
import math
import os
import random
import re
import shlex
import statistics
import subprocess
import sys


include: "common.smk"


from quorin import results  # noqa: E402

SIX_FILES = PROFILE_FILES + ["sec.dat"]
PROTEINS, GROUPS = read_protein_list(setting("proteins"))
NAMES = list(PROTEINS)
K = whole_number("folds", 5, 3)
SEED = whole_number("seed", 1, 0)
EPOCHS = whole_number("epochs", None, 1) if "epochs" in config else None
OUTDIR = setting("outdir", "quorin-cv").rstrip("/") or "/"
EVAL = program_path("eval", "quorin-eval")
CV_CURVE = program_path("cv_curve", "quorin-cv-curve")
TRAIN_RUNTIME = whole_number("train_runtime", 1440, 1)
TRAIN_THREADS = whole_number("threads", 1, 1)
TRAIN_MODEL = os.path.join(WORKFLOW_DIR, "scripts", "train-model")
PREDICT_FOLD = os.path.join(WORKFLOW_DIR, "scripts", "predict-fold")
CONSENSUS_FOLD = os.path.join(WORKFLOW_DIR, "scripts", "consensus-fold")
SCORE_PAIRS = os.path.join(WORKFLOW_DIR, "scripts", "score-pairs")
CONSENSUS = "consensus"

PROGRAMS = {}
for value in setting("programs", "quorin3,quorin6").split(","):
    path = find_program("programs", value.strip())
    label = os.path.basename(path)
    if label in PROGRAMS:
        raise WorkflowError("programs: two programs are named %s" % label)
    if label == CONSENSUS:
        raise WorkflowError("programs: a program may not be named %s (the workflow's name for "
                            "the mean of the programs' predictions)" % CONSENSUS)
    PROGRAMS[label] = path
# What is measured: each program and, with two or more, their consensus.
MEASURED = list(PROGRAMS) + ([CONSENSUS] if len(PROGRAMS) > 1 else [])

missing = ["%s/%s" % (PROTEINS[n], f) for n in NAMES for f in SIX_FILES
           if not os.path.isfile(os.path.join(PROTEINS[n], f))]
if missing:
    raise WorkflowError("training needs all six files of every protein; missing: %s%s"
                        % (" ".join(missing[:5]), " ..." if len(missing) > 5 else ""))
refuse_blanks([os.path.abspath(OUTDIR)] + list(PROTEINS.values()))


def assign_folds(names, groups, k, seed):
    """Protein name -> fold 1..k. Groups are shuffled with the seed, then each
    goes, the largest first, to the fold that has the fewest proteins so far."""
    members = {}
    for name in names:
        members.setdefault(groups[name], []).append(name)
    if len(members) < k:
        raise WorkflowError("%d folds need at least %d groups of proteins, the list has %d"
                            % (k, k, len(members)))
    order = list(members)
    random.Random(seed).shuffle(order)
    order.sort(key=lambda group: -len(members[group]))  # stable: ties keep the shuffle
    sizes = [0] * k
    fold_of = {}
    for group in order:
        fold = min(range(k), key=lambda f: (sizes[f], f))
        sizes[fold] += len(members[group])
        for name in members[group]:
            fold_of[name] = fold + 1
    return fold_of


FOLD_OF = assign_folds(NAMES, GROUPS, K, SEED)
FOLDS = list(range(1, K + 1))


def validation_fold(fold):
    return fold % K + 1


def fold_members(folds):
    return [PROTEINS[n] for n in NAMES if FOLD_OF[n] in folds]


def out(*parts):
    return os.path.join(OUTDIR, *parts)


def fold_dir(*parts):
    return out("{program}", "fold{fold}", *parts)


def job_log(rule, name):
    """A job's standard error, where a failure's message stands."""
    return out("logs", rule, name + ".log")


def nepoch():
    return "QUORIN_NEPOCH=%d " % EPOCHS if EPOCHS is not None else ""


wildcard_constraints:
    program="|".join(re.escape(label) for label in PROGRAMS),
    fold=r"\d+",

localrules: all, split, choose_final, cv_curve, consensus_fold, pool, summary, model_card


rule all:
    input:
        out("summary.tsv"),
        out("summary.txt"),
        expand(out("{program}", "curves.png"), program=PROGRAMS),
        expand(out("{program}", "final", "MODEL.txt"), program=PROGRAMS),


rule split:
    input:
        setting("proteins"),
    output:
        assignment=out("assignment.tsv"),
        lists=expand(out("lists", "fold{fold}", "{part}.txt"), fold=FOLDS,
                     part=["train", "validation", "test"]),
        all=out("lists", "all.txt"),
    run:
        with open(output.assignment, "w") as handle:
            handle.write("protein\tgroup\tfold\tdirectory\n")
            for name in NAMES:
                handle.write("%s\t%s\t%d\t%s\n" % (name, GROUPS[name], FOLD_OF[name], PROTEINS[name]))
        for fold in FOLDS:
            parts = {"test": [fold], "validation": [validation_fold(fold)]}
            parts["train"] = [f for f in FOLDS if f not in parts["test"] + parts["validation"]]
            for part, folds in parts.items():
                with open(out("lists", "fold%d" % fold, part + ".txt"), "w") as handle:
                    handle.writelines(d + "\n" for d in fold_members(folds))
        with open(output.all, "w") as handle:
            handle.writelines(d + "\n" for d in fold_members(FOLDS))


# One training run per program and fold, in its own data and output directories.
rule train_fold:
    input:
        program=lambda wc: PROGRAMS[wc.program],
        train=out("lists", "fold{fold}", "train.txt"),
        validation=out("lists", "fold{fold}", "validation.txt"),
    output:
        model=fold_dir("model.wgt"),
        epoch=fold_dir("epoch.txt"),
        curve=fold_dir("curve.tsv"),
        png=fold_dir("curve.png"),
        svg=fold_dir("curve.svg"),
        log=fold_dir("train.log"),
        data=directory(fold_dir("data")),
        run=directory(fold_dir("run")),
    log:
        job_log("train_fold", "{program}-fold{fold}"),
    params:
        workdir=lambda wc, output: os.path.dirname(output.model),
        nepoch=nepoch(),
        train_model=TRAIN_MODEL,
        title=lambda wc: "%s, fold %s: held-out list fold %d"
        % (wc.program, wc.fold, validation_fold(int(wc.fold))),
    threads: TRAIN_THREADS
    resources:
        runtime=TRAIN_RUNTIME,
    shell:
        "OMP_NUM_THREADS={threads} {params.nepoch}{params.train_model:q} "
        "--program {input.program:q} --train {input.train:q} --heldout {input.validation:q} "
        "--workdir {params.workdir:q} --choose best --title {params.title:q} 2>{log:q}"


rule predict_fold:
    input:
        program=lambda wc: PROGRAMS[wc.program],
        model=fold_dir("model.wgt"),
        test=out("lists", "fold{fold}", "test.txt"),
    output:
        tables=directory(fold_dir("test", "tables")),
        pairs=fold_dir("test", "pairs.txt"),
        tsv=fold_dir("test", "eval.tsv"),
        text=fold_dir("test", "eval.txt"),
    log:
        job_log("predict_fold", "{program}-fold{fold}"),
    params:
        outdir=lambda wc, output: os.path.dirname(output.pairs),
        predict_fold=PREDICT_FOLD,
        eval=EVAL,
    shell:
        "OMP_NUM_THREADS=1 {params.predict_fold:q} {input.program:q} {input.model:q} {input.test:q} "
        "{params.outdir:q} {params.eval:q} 2>{log:q}"


# The programs' mean on a fold's test proteins: the same proteins, folds and
# scoring as each program's own predictions.
rule consensus_fold:
    input:
        tables=expand(fold_dir("test", "tables"), program=PROGRAMS, allow_missing=True),
        test=out("lists", "fold{fold}", "test.txt"),
    output:
        tables=directory(out(CONSENSUS, "fold{fold}", "test", "tables")),
        pairs=out(CONSENSUS, "fold{fold}", "test", "pairs.txt"),
        tsv=out(CONSENSUS, "fold{fold}", "test", "eval.tsv"),
        text=out(CONSENSUS, "fold{fold}", "test", "eval.txt"),
    log:
        job_log("consensus_fold", "fold{fold}"),
    params:
        outdir=lambda wc, output: os.path.dirname(output.pairs),
        members=lambda wc, input: " ".join(shlex.quote(os.path.dirname(t)) for t in input.tables),
        consensus_fold=CONSENSUS_FOLD,
        eval=EVAL,
    shell:
        "{params.consensus_fold:q} {input.test:q} {params.outdir:q} {params.eval:q} {params.members} 2>{log:q}"


def fold_epochs(paths):
    return [int(open(path).read().split()[0]) for path in paths]


rule choose_final:
    input:
        expand(fold_dir("epoch.txt"), fold=FOLDS, allow_missing=True),
    output:
        out("{program}", "final-epoch.txt"),
    run:
        epochs = sorted(fold_epochs(input))
        with open(output[0], "w") as handle:
            handle.write("%d\n" % epochs[(len(epochs) - 1) // 2])   # the lower median


rule cv_curve:
    input:
        curves=expand(fold_dir("curve.tsv"), fold=FOLDS, allow_missing=True),
        final=out("{program}", "final-epoch.txt"),
    output:
        png=out("{program}", "curves.png"),
        svg=out("{program}", "curves.svg"),
        best=out("{program}", "curves.txt"),
    log:
        job_log("cv_curve", "{program}"),
    params:
        prefix=lambda wc, output: output.png[:-len(".png")],
        cv_curve=CV_CURVE,
        title=lambda wc: "%s: the run of each fold, on its held-out list" % wc.program,
    shell:
        "{params.cv_curve:q} --out {params.prefix:q} --final $(cat {input.final:q}) "
        "--title {params.title:q} {input.curves:q} > {output.best:q} 2>{log:q}"


rule final:
    input:
        program=lambda wc: PROGRAMS[wc.program],
        proteins=out("lists", "all.txt"),
        epoch=out("{program}", "final-epoch.txt"),
    output:
        model=out("{program}", "final", "model.wgt"),
        epoch=out("{program}", "final", "epoch.txt"),
        log=out("{program}", "final", "train.log"),
        data=directory(out("{program}", "final", "data")),
        run=directory(out("{program}", "final", "run")),
    log:
        job_log("final", "{program}"),
    params:
        workdir=lambda wc, output: os.path.dirname(output.model),
        train_model=TRAIN_MODEL,
    threads: TRAIN_THREADS
    resources:
        runtime=TRAIN_RUNTIME,
    shell:
        ": >{params.workdir:q}/heldout.txt && OMP_NUM_THREADS={threads} "
        "QUORIN_NEPOCH=$(cat {input.epoch:q}) {params.train_model:q} --program {input.program:q} "
        "--train {input.proteins:q} --heldout {params.workdir:q}/heldout.txt "
        "--workdir {params.workdir:q} --choose last 2>{log:q}"


# All folds' predictions scored together: every protein once.
rule pool:
    wildcard_constraints:
        program="|".join(re.escape(label) for label in MEASURED),
    input:
        pairs=expand(fold_dir("test", "pairs.txt"), fold=FOLDS, allow_missing=True),
    output:
        pairs=out("{program}", "pairs.txt"),
        tsv=out("{program}", "eval.tsv"),
        text=out("{program}", "eval.txt"),
    log:
        job_log("pool", "{program}"),
    params:
        eval=EVAL,
        score_pairs=SCORE_PAIRS,
    shell:
        "(cat {input.pairs:q} > {output.pairs:q} && "
        "{params.score_pairs:q} {params.eval:q} {output.pairs:q}) 2>{log:q}"


def pooled_row(path):
    return formats.read_tsv(path)[-1]   # the ALL row, or the only protein's row


def number(text):
    return float(text)   # "nan" reads as not-a-number


def mean_sd(values):
    if len(values) < 2:
        return statistics.fmean(values), math.nan
    return statistics.fmean(values), statistics.stdev(values)


def percent(part, whole):
    return 100.0 * part / whole if whole else math.nan


FOLD_COLUMNS = ["program", "fold", "proteins", "residues", "epoch", "validation_net2", "Q3", "SOV"]
SUMMARY_COLUMNS = ["program", "folds", "proteins", "residues", "Q3_mean", "Q3_sd", "SOV_mean",
                   "SOV_sd", "Q3_pooled", "SOV_pooled", "fold_epochs", "final_epoch",
                   "folds_best_at_last_epoch"]
# The epoch columns of the consensus, which is not trained itself.
NOT_TRAINED = "-"


def shown(label):
    if label == CONSENSUS:
        return "the consensus of %s" % " and ".join(PROGRAMS)
    return label


def best_at_last_epoch(curve_path):
    """Whether a fold's run chose its last epoch: its accuracy was still rising."""
    epochs = formats.read_curve_table(curve_path)
    return results.stopped_early(epochs, results.best_epoch(epochs, results.SECOND_STAGE))


def confusion(row, observed, predicted):
    return int(row["obs%s_pred%s" % (observed, predicted)])


def right(row):
    """Residues a quorin-eval row counts as predicted right."""
    return sum(confusion(row, c, c) for c in formats.CLASSES)


def baseline(rows):
    """For each fold's quorin-eval ROW, the commonest observed class and the
    residues it gets right predicted at every residue: the best a prediction of
    one class everywhere can do on the fold, which a model that learnt anything
    from the profiles must beat. A tie goes to H, then E, as the programs break theirs."""
    folds = []
    for row in rows:
        observed = {c: sum(confusion(row, c, p) for p in formats.CLASSES) for c in formats.CLASSES}
        commonest = max(formats.CLASSES, key=lambda c: (observed[c], -formats.CLASSES.index(c)))
        folds.append((commonest, observed[commonest]))
    return folds


def baseline_line(rows, folds):
    classes = {}
    for fold, (commonest, _) in zip(FOLDS, folds):
        classes.setdefault(commonest, []).append(str(fold))
    where = "; ".join("%s in fold%s %s" % (c, "s" if len(f) > 1 else "", ", ".join(f)) for c, f in classes.items())
    return ("baseline: predicting at every residue the commonest class of the fold's own proteins "
            "(%s) scores Q3 %.2f pooled over all proteins"
            % (where, percent(sum(b for _, b in folds), sum(int(r["residues"]) for r in rows))))


def no_better(row, base):
    """Whether a quorin-eval ROW counts no more residues right than the BASE of the baseline."""
    return int(row["residues"]) > 0 and right(row) <= base


def q3_against(row, base):
    residues = int(row["residues"])
    return "Q3 %.2f against %.2f" % (percent(right(row), residues), percent(base, residues))


def useless_warning(label, rows, pooled, folds):
    """A warning when LABEL's predictions, pooled or in a fold, are no better
    than the baseline; None otherwise."""
    worse = [(fold, row, base) for fold, row, (_, base) in zip(FOLDS, rows, folds) if no_better(row, base)]
    total = sum(base for _, base in folds)
    text = "warning: %s is no better than predicting the commonest class at every residue" % shown(label)
    advice = "more epochs or more proteins may help"
    if no_better(pooled, total):
        either = ", and no better in fold %s either" % ", ".join(str(f) for f, _, _ in worse) if worse else ""
        return "%s: %s pooled over all proteins%s; it has learnt nothing useful: %s" % (
            text, q3_against(pooled, total), either, advice)
    if worse:
        return "%s in %s: %s" % (text, ", ".join("fold %d (%s)" % (f, q3_against(r, b)) for f, r, b in worse), advice)
    return None


def consensus_note(pooled):
    """The consensus's pooled Q3 and SOV'99, each beside the better program's."""
    figures = []
    for column, name in (("Q3", "Q3"), ("SOV", "SOV'99")):
        better = max(PROGRAMS, key=lambda p: (not math.isnan(number(pooled[p][column])), number(pooled[p][column])))
        mine, theirs = number(pooled[CONSENSUS][column]), number(pooled[better][column])
        figures.append("%s %.2f, %+.2f from the %s program (%s, %.2f)"
                       % (name, mine, mine - theirs, "better" if len(PROGRAMS) == 2 else "best", better, theirs))
    return "note: %s scores, pooled over all proteins, %s" % (shown(CONSENSUS), " and ".join(figures))


def program_warnings(program, lines):
    """The warnings of summary.txt's LINES about PROGRAM."""
    return [line for line in lines if line.startswith("warning: %s " % program)
            or line.startswith("warning: %s: " % program)]


rule summary:
    input:
        assignment=out("assignment.tsv"),
        evals=expand(fold_dir("test", "eval.tsv"), program=MEASURED, fold=FOLDS),
        epochs=expand(fold_dir("epoch.txt"), program=PROGRAMS, fold=FOLDS),
        curves=expand(fold_dir("curve.tsv"), program=PROGRAMS, fold=FOLDS),
        pooled=expand(out("{program}", "eval.tsv"), program=MEASURED),
        final=expand(out("{program}", "final-epoch.txt"), program=PROGRAMS),
    output:
        folds=out("folds.tsv"),
        summary=out("summary.tsv"),
        notes=out("summary.txt"),
    run:
        fold_lines, summary_lines = ["\t".join(FOLD_COLUMNS)], ["\t".join(SUMMARY_COLUMNS)]
        rows = {label: [pooled_row(fold_dir("test", "eval.tsv").format(program=label, fold=fold))
                        for fold in FOLDS] for label in MEASURED}
        pooled = {label: pooled_row(out(label, "eval.tsv")) for label in MEASURED}
        folds = baseline(rows[MEASURED[0]])
        notes, warnings = [baseline_line(rows[MEASURED[0]], folds)], []
        if CONSENSUS in MEASURED:
            notes.append(consensus_note(pooled))
        for label in MEASURED:
            q3s, sovs, epochs, late = [], [], [], []
            for fold, row in zip(FOLDS, rows[label]):
                where = {"program": label, "fold": fold}
                if label == CONSENSUS:
                    epoch = accuracy = NOT_TRAINED
                else:
                    epoch, accuracy = open(fold_dir("epoch.txt").format(**where)).read().split()
                    if best_at_last_epoch(fold_dir("curve.tsv").format(**where)):
                        late.append(str(fold))
                proteins = sum(1 for n in NAMES if FOLD_OF[n] == fold)
                fold_lines.append("\t".join([label, str(fold), str(proteins), row["residues"],
                                             epoch, accuracy, row["Q3"], row["SOV"]]))
                q3s.append(number(row["Q3"]))
                sovs.append(number(row["SOV"]))
                epochs.append(epoch)
            if late:
                warnings.append("warning: %s: the best epoch of fold %s is its run's last: the "
                                "accuracy had not levelled off; more epochs may do better"
                                % (label, ", ".join(late)))
            useless = useless_warning(label, rows[label], pooled[label], folds)
            if useless:
                warnings.append(useless)
            if label == CONSENSUS:
                trained = [NOT_TRAINED] * 3
            else:
                final = open(out(label, "final-epoch.txt")).read().strip()
                trained = [",".join(epochs), final, str(len(late))]
            figures = ["%.2f" % v for v in mean_sd(q3s) + mean_sd(sovs)]
            summary_lines.append("\t".join([label, str(K), str(len(NAMES)), pooled[label]["residues"]]
                                           + figures + [pooled[label]["Q3"], pooled[label]["SOV"]] + trained))
        # Said at the end of the run too: quorin-workflow repeats these lines there.
        for line in notes[1:] + warnings:
            sys.stderr.write(line + "\n")
        with open(output.folds, "w") as handle:
            handle.write("\n".join(fold_lines) + "\n")
        with open(output.summary, "w") as handle:
            handle.write("\n".join(summary_lines) + "\n")
        with open(output.notes, "w") as handle:
            handle.write("\n".join(notes + warnings) + "\n")


def sha256(path):
    with open(path, "rb") as handle:
        return hashlib.sha256(handle.read()).hexdigest()


rule model_card:
    input:
        program=lambda wc: PROGRAMS[wc.program],
        model=out("{program}", "final", "model.wgt"),
        data=out("{program}", "final", "data"),
        summary=out("summary.tsv"),
        notes=out("summary.txt"),
    output:
        out("{program}", "final", "MODEL.txt"),
    run:
        row = [r for r in formats.read_tsv(input.summary) if r["program"] == wildcards.program][0]
        version = subprocess.run([input.program, "--version"], stdout=subprocess.PIPE,
                                 universal_newlines=True, check=True).stdout.strip()
        # The program and its version: the kernels and threads of the machine that
        # trained, which "--version" adds, leave the weights as they are.
        version = " ".join(version.split()[:2])
        data_list = os.path.join(input.data, "bin", "list_train5527")
        grouped = len(set(GROUPS.values())) < len(NAMES)
        lines = [
            "program: %s" % wildcards.program,
            "version: %s" % version,
            "weights: model.wgt",
            "weights sha256: %s" % sha256(input.model),
            "epoch: %s (median of the epochs the folds chose: %s)"
            % (row["final_epoch"], row["fold_epochs"].replace(",", " ")),
            "data list: data/bin/list_train5527, %d proteins" % len(NAMES),
            "data list sha256: %s" % sha256(data_list),
            "cross-validation: %d folds, seed %d, %s" % (K, SEED, "proteins grouped by the list's group column"
                                                         if grouped else "one protein per group"),
            "Q3: %s mean, %s sd over folds; %s pooled over all proteins"
            % (row["Q3_mean"], row["Q3_sd"], row["Q3_pooled"]),
            "SOV'99: %s mean, %s sd over folds; %s pooled over all proteins"
            % (row["SOV_mean"], row["SOV_sd"], row["SOV_pooled"]),
        ]
        with open(input.notes) as handle:
            lines += program_warnings(wildcards.program, handle.read().splitlines())
        with open(output[0], "w") as handle:
            handle.write("\n".join(lines) + "\n")
