#!/usr/bin/env python3
"""Side by side on the held-out folds of a cross-validation: the example model and its
consensus, each program's fold models and theirs, and EMBOSS garnier as the floor.

    dev/compare_models.py CV DATA OUT

CV is the training workflow's output (assignment.tsv, <program>/fold<i>/...), DATA the
data directory it trained on (chains.tsv, <id>/sec.dat). Every held-out chain is
predicted by the model of its own fold, which never saw it nor chose its epoch on it.
The example model trained on the 51 example chains: the comparison that counts is on
the held-out chains unrelated to any of those (the dataset builder's rule of
relatedness), reported beside all held-out chains. OUT receives the tables, the
pair lists, table.tsv and table.md.
"""

import argparse
import os
import subprocess
import sys
import tempfile

from quorin import consensus, formats, pipeline, tool
from quorin.dataset import related

TOP = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir))
EXAMPLE_DATA = os.path.join(TOP, "examples", "data")
EXAMPLE_WEIGHTS = os.path.join(TOP, "examples", "weights")
PROGRAMS = ("quorin3", "quorin6")
MEASURES = ("Q3", "QH", "QE", "QC", "PH", "PE", "PC", "MCC_H", "MCC_E", "MCC_C",
            "SOV", "SOV_H", "SOV_E", "SOV_C")
TEMPORARY = ".compare."
GARNIER_CLASS = {"alpha_helix": "H", "beta_strand": "E"}   # turns and coil are coil


def held_out(cv):
    """Protein -> (fold, directory) of every chain of the cross-validation."""
    return {row["protein"]: (int(row["fold"]), row["directory"])
            for row in formats.read_tsv(os.path.join(cv, "assignment.tsv"))}


def sequence_of(directory):
    return "".join(formats.read_secdat(os.path.join(directory, "sec.dat")).letters)


def example_chains():
    return sorted(name for name in os.listdir(EXAMPLE_DATA)
                  if os.path.isfile(os.path.join(EXAMPLE_DATA, name, "sec.dat")))


def unrelated_to_examples(chains, work):
    """The chains of CHAINS (name -> directory) that no example chain is related to."""
    sequences = {name: sequence_of(directory) for name, directory in chains.items()}
    examples = {"example:" + name: sequence_of(os.path.join(EXAMPLE_DATA, name)) for name in example_chains()}
    hits = related.pairwise_search(dict(sequences, **examples), work, related.Relatedness(threads=os.cpu_count()))
    touched = {name for pair in related.related_pairs(hits, related.Relatedness())
               for name in pair if name in sequences and any(other in examples for other in pair)}
    return sorted(set(chains) - touched)


def table_path(out, method, name):
    return os.path.join(out, "tables", method, name + ".table")


def predict_examples(chains, out):
    for program in PROGRAMS:
        executable = pipeline.find_executable(program)
        for name, directory in chains.items():
            path = table_path(out, "example-" + program, name)
            if not os.path.isfile(path):
                os.makedirs(os.path.dirname(path), exist_ok=True)
                pipeline.predict(directory, executable, os.path.join(EXAMPLE_WEIGHTS, program + ".wgt"), path)
    for name in chains:
        write_consensus(out, "example-consensus", name,
                        [table_path(out, "example-" + program, name) for program in PROGRAMS])


def fold_table(cv, program, fold, name):
    return os.path.join(cv, program, "fold%d" % fold, "test", "tables", name, "table.txt")


def collect_fold_tables(cv, folds, out):
    for name, (fold, _) in folds.items():
        members = []
        for program in PROGRAMS:
            path = table_path(out, program, name)
            if not os.path.isfile(path):
                os.makedirs(os.path.dirname(path), exist_ok=True)
                tool.write_whole(path, formats.read_text(fold_table(cv, program, fold, name)), TEMPORARY)
            members.append(path)
        write_consensus(out, "consensus", name, members)


def write_consensus(out, method, name, members):
    path = table_path(out, method, name)
    if not os.path.isfile(path):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        tool.write_whole(path, consensus.consensus_of(members), TEMPORARY)


def garnier_tables(chains, out):
    """EMBOSS garnier on every chain's sequence, its four states as three classes."""
    missing = {name: directory for name, directory in chains.items()
               if not os.path.isfile(table_path(out, "garnier", name))}
    if not missing:
        return
    with tempfile.TemporaryDirectory() as work:
        fasta = related.write_fasta(os.path.join(work, "chains.fasta"),
                                    {name: sequence_of(directory) for name, directory in missing.items()})
        report = os.path.join(work, "garnier.gff")
        subprocess.run(["garnier", "-sequence", fasta, "-outfile", report, "-rformat", "gff", "-auto"],
                       check=True, stdout=subprocess.DEVNULL)
        classes = {name: ["C"] * len(sequence_of(directory)) for name, directory in missing.items()}
        for line in open(report):
            fields = line.rstrip("\n").split("\t")
            if line.startswith("#") or len(fields) < 5 or fields[0] not in classes:
                continue
            for residue in range(int(fields[3]) - 1, int(fields[4])):
                classes[fields[0]][residue] = GARNIER_CLASS.get(fields[2], "C")
    for name, letters in classes.items():
        sequence = sequence_of(missing[name])
        rows = [formats.TABLE_ROW_LINE % (i + 1, sequence[i], letter, *(float(letter == c) for c in "HEC"))
                for i, letter in enumerate(letters)]
        path = table_path(out, "garnier", name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        tool.write_whole(path, formats.TABLE_HEADER_LINE % len(rows) + "".join(rows), TEMPORARY)


def scored(out, method, names, chains, label):
    """The pooled measures of METHOD's tables of NAMES (quorin-eval's ALL row)."""
    pairs = os.path.join(out, "pairs", "%s.%s.txt" % (method, label))
    os.makedirs(os.path.dirname(pairs), exist_ok=True)
    tool.write_whole(pairs, "".join("%s %s\n" % (table_path(out, method, name), os.path.join(chains[name], "sec.dat"))
                                    for name in names), TEMPORARY)
    text = subprocess.run([pipeline.find_executable("quorin-eval"), "--tsv", "--pairs", pairs],
                          check=True, stdout=subprocess.PIPE, text=True).stdout
    lines = [line.split("\t") for line in text.splitlines()]
    header, rows = lines[0], lines[1:]
    every = [row for row in rows if row[0] == "ALL"] or rows
    return dict(zip(header, every[0]))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("cv")
    parser.add_argument("data")
    parser.add_argument("out")
    options = parser.parse_args()
    folds = held_out(options.cv)
    chains = {name: directory for name, (_, directory) in folds.items()}
    os.makedirs(options.out, exist_ok=True)
    with tempfile.TemporaryDirectory() as work:
        unseen = unrelated_to_examples(chains, work)
    predict_examples(chains, options.out)
    collect_fold_tables(options.cv, folds, options.out)
    garnier_tables(chains, options.out)
    methods = [("example-quorin3", "example model, quorin3"), ("example-quorin6", "example model, quorin6"),
               ("example-consensus", "example model, consensus"),
               ("quorin3", "new model, quorin3"), ("quorin6", "new model, quorin6"),
               ("consensus", "new model, consensus"), ("garnier", "EMBOSS garnier")]
    sets = [(label, names) for label, names in (("unseen", unseen), ("all", sorted(chains))) if names]
    rows = []
    for label, names in sets:
        for method, title in methods:
            figures = scored(options.out, method, names, chains, label)
            rows.append([label, str(len(names)), figures["residues"], title] + [figures[m] for m in MEASURES])
    columns = ["chains_set", "chains", "residues", "method"] + list(MEASURES)
    tool.write_whole(os.path.join(options.out, "table.tsv"),
                     "\t".join(columns) + "\n" + "".join("\t".join(row) + "\n" for row in rows), TEMPORARY)
    shown = ["method", "Q3", "QH", "QE", "QC", "MCC_H", "MCC_E", "MCC_C", "SOV"]
    lines = []
    for label, names in sets:
        first = next(row for row in rows if row[0] == label)
        lines.append("%s: %s chains, %s residues\n\n" % (
            "Held-out chains unrelated to the example model's chains" if label == "unseen"
            else "All held-out chains (the example model saw relatives of some)", first[1], first[2]))
        lines.append("| " + " | ".join(shown) + " |\n|" + "---|" * len(shown) + "\n")
        for row in rows:
            if row[0] == label:
                values = dict(zip(columns, row))
                lines.append("| " + " | ".join(values[c] for c in shown) + " |\n")
        lines.append("\n")
    tool.write_whole(os.path.join(options.out, "table.md"), "".join(lines), TEMPORARY)
    sys.stdout.write("".join(lines))


if __name__ == "__main__":
    main()
