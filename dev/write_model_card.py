#!/usr/bin/env python3
"""MODEL.txt of a model made from Debian's structures: what it was made of and how well
it predicts.

    dev/write_model_card.py WORK MODEL_DIR

WORK is dev/make_bundled_model.sh's work folder (packages.tsv, db/, data/, cv/,
compare/); the card is written into MODEL_DIR beside the weights.
"""

import argparse
import os
import platform
import subprocess

from quorin import formats, pipeline, tool

PROGRAMS = ("quorin3", "quorin6")


def output_of(command):
    try:
        return subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True).stdout.strip()
    except OSError:
        return "not found"


def debian_version(package):
    return output_of(["dpkg-query", "-W", "-f", "${Version}", package]) or "not installed"


def database_size(database):
    """Sequences and residues of a BLAST database, as blastdbcmd counts them."""
    for line in output_of(["blastdbcmd", "-db", database, "-info"]).splitlines():
        if "sequences;" in line:
            return line.strip()
    return "unknown size"


def data_figures(data):
    rows = formats.read_tsv(os.path.join(data, "chains.tsv"))
    residues = sum(int(row["length"]) for row in rows)
    clusters = len({row["cluster"] for row in rows})
    return len(rows), residues, clusters


def card(work, model_dir):
    packages = formats.read_text(os.path.join(work, "packages.tsv")).splitlines()
    chains, residues, clusters = data_figures(os.path.join(work, "data"))
    summary = {row["program"]: row for row in formats.read_tsv(os.path.join(work, "cv", "summary.tsv"))}
    lines = [
        "A model of quorin3 and quorin6 trained on every protein structure that Debian 12's",
        "packages ship (dev/make_bundled_model.sh).",
        "",
        "weights:",
    ]
    for program in PROGRAMS:
        weights = os.path.join(model_dir, program + ".wgt")
        version = " ".join(output_of([program, "--version"]).split()[:2])
        lines.append("  %s.wgt  sha256 %s  (%s)" % (program, pipeline.file_sha256(weights), version))
    lines += [
        "",
        "data: %d structure packages of Debian 12 (packages.tsv), read by quorin-dataset" % len(packages),
        "  %d chains, %d residues, in %d clusters of related chains" % (chains, residues, clusters),
    ]
    lines += ["  " + formats.read_text(os.path.join(work, "data", "summary.txt")).replace("\n", "\n  ").rstrip()]
    lines += [
        "database: metastudent-data %s (UniProt sequences, quorin-make-db): %s"
        % (debian_version("metastudent-data"), database_size(os.path.join(work, "db", "metastudent"))),
        "tools: %s; psiblast %s; DSSP %s; mmseqs2 %s; %s"
        % (platform.platform(terse=True), debian_version("ncbi-blast+"), debian_version("dssp"),
           debian_version("mmseqs2"), "snakemake " + debian_version("snakemake")),
        "",
        "cross-validation: 5 folds, whole clusters in one fold, each fold's epoch chosen on",
        "another fold; Q3 and SOV'99 in percent, mean and standard deviation over the folds,",
        "and pooled over all chains:",
        "",
    ]
    columns = ("program", "Q3_mean", "Q3_sd", "SOV_mean", "SOV_sd", "Q3_pooled", "SOV_pooled",
               "fold_epochs", "final_epoch")
    lines.append("  " + "  ".join(columns))
    for program, row in summary.items():
        lines.append("  " + "  ".join(row.get(column, "-") for column in columns))
    lines += ["", "Side by side on the same held-out chains (compare/table.md):", ""]
    lines.append(formats.read_text(os.path.join(work, "compare", "table.md")).rstrip())
    representatives = os.path.join(work, "representatives", "compare", "table.md")
    if os.path.isfile(representatives):
        lines += ["", "The same training on one chain of each cluster, side by side on its own held-out",
                  "chains (representatives/compare/table.md):", ""]
        lines.append(formats.read_text(representatives).rstrip())
    return "\n".join(lines) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("work")
    parser.add_argument("model_dir")
    options = parser.parse_args()
    tool.write_whole(os.path.join(options.model_dir, "MODEL.txt"), card(options.work, options.model_dir), ".MODEL.txt.")


if __name__ == "__main__":
    main()
