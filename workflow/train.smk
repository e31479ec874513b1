# Cross-validated training of quorin3 and quorin6, and a final model.
# See docs/workflows.md. Config keys: proteins (required), programs, folds,
# seed, epochs, threads, outdir, eval, cv_curve, train_runtime (optional).
#
# The proteins are split into k folds (whole groups when the list has a group
# column). For every program and fold, the program trains on the other folds
# but one, the next fold being the held-out list of the run: the epoch kept is
# the one with the best second-stage accuracy there, and the fold itself,
# never used to choose anything, is predicted with it and scored. The final
# model trains on all proteins for the median of the epochs the folds chose.

import hashlib
import math
import os
import random
import re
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

PROGRAMS = {}
for value in setting("programs", "quorin3,quorin6").split(","):
    path = find_program("programs", value.strip())
    label = os.path.basename(path)
    if label in PROGRAMS:
        raise WorkflowError("programs: two programs are named %s" % label)
    PROGRAMS[label] = path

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

localrules: all, split, choose_final, cv_curve, pool, summary, model_card


rule all:
    input:
        out("summary.tsv"),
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
    shell:
        "(cat {input.pairs:q} > {output.pairs:q} && "
        "{params.eval:q} --tsv --pairs {output.pairs:q} > {output.tsv:q} && "
        "{params.eval:q} --pairs {output.pairs:q} > {output.text:q}) 2>{log:q}"


def pooled_row(path):
    return formats.read_tsv(path)[-1]   # the ALL row, or the only protein's row


def number(text):
    return float(text)   # "nan" reads as not-a-number


def mean_sd(values):
    if len(values) < 2:
        return statistics.fmean(values), math.nan
    return statistics.fmean(values), statistics.stdev(values)


FOLD_COLUMNS = ["program", "fold", "proteins", "residues", "epoch", "validation_net2", "Q3", "SOV"]
SUMMARY_COLUMNS = ["program", "folds", "proteins", "residues", "Q3_mean", "Q3_sd", "SOV_mean",
                   "SOV_sd", "Q3_pooled", "SOV_pooled", "fold_epochs", "final_epoch",
                   "folds_best_at_last_epoch"]


def best_at_last_epoch(curve_path):
    """Whether a fold's run chose its last epoch: its accuracy was still rising."""
    epochs = formats.read_curve_table(curve_path)
    return results.stopped_early(epochs, results.best_epoch(epochs, results.SECOND_STAGE))


rule summary:
    input:
        assignment=out("assignment.tsv"),
        evals=expand(fold_dir("test", "eval.tsv"), program=PROGRAMS, fold=FOLDS),
        epochs=expand(fold_dir("epoch.txt"), program=PROGRAMS, fold=FOLDS),
        curves=expand(fold_dir("curve.tsv"), program=PROGRAMS, fold=FOLDS),
        pooled=expand(out("{program}", "eval.tsv"), program=PROGRAMS),
        final=expand(out("{program}", "final-epoch.txt"), program=PROGRAMS),
    output:
        folds=out("folds.tsv"),
        summary=out("summary.tsv"),
    run:
        fold_lines, summary_lines = ["\t".join(FOLD_COLUMNS)], ["\t".join(SUMMARY_COLUMNS)]
        for program in PROGRAMS:
            q3s, sovs, epochs, late = [], [], [], []
            for fold in FOLDS:
                where = {"program": program, "fold": fold}
                row = pooled_row(fold_dir("test", "eval.tsv").format(**where))
                epoch, accuracy = open(fold_dir("epoch.txt").format(**where)).read().split()
                proteins = sum(1 for n in NAMES if FOLD_OF[n] == fold)
                fold_lines.append("\t".join([program, str(fold), str(proteins), row["residues"],
                                             epoch, accuracy, row["Q3"], row["SOV"]]))
                q3s.append(number(row["Q3"]))
                sovs.append(number(row["SOV"]))
                epochs.append(epoch)
                if best_at_last_epoch(fold_dir("curve.tsv").format(**where)):
                    late.append(str(fold))
            if late:
                sys.stderr.write("warning: %s: the best epoch of fold %s is its run's last: the "
                                 "accuracy had not levelled off; more epochs may do better\n"
                                 % (program, ", ".join(late)))
            pooled = pooled_row(out(program, "eval.tsv"))
            final = open(out(program, "final-epoch.txt")).read().strip()
            figures = ["%.2f" % v for v in mean_sd(q3s) + mean_sd(sovs)]
            summary_lines.append("\t".join([program, str(K), str(len(NAMES)), pooled["residues"]]
                                           + figures + [pooled["Q3"], pooled["SOV"],
                                                        ",".join(epochs), final, str(len(late))]))
        with open(output.folds, "w") as handle:
            handle.write("\n".join(fold_lines) + "\n")
        with open(output.summary, "w") as handle:
            handle.write("\n".join(summary_lines) + "\n")


def sha256(path):
    with open(path, "rb") as handle:
        return hashlib.sha256(handle.read()).hexdigest()


rule model_card:
    input:
        program=lambda wc: PROGRAMS[wc.program],
        model=out("{program}", "final", "model.wgt"),
        data=out("{program}", "final", "data"),
        summary=out("summary.tsv"),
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
        with open(output[0], "w") as handle:
            handle.write("\n".join(lines) + "\n")
