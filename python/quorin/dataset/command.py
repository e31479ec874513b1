"""quorin-dataset: a data directory the programs train on, from a folder of
PDB and mmCIF files, by the workflow dataset.smk on this machine's cores or,
through a Snakemake profile, on a cluster."""

import argparse
import json
import os
import shutil
import sys
import time

from quorin import formats, tool, workflow_run
from quorin.dataset import chains, filters, related, tables
from quorin.label import dssp
from quorin.profile import search

PROGRAM = "quorin-dataset"
# The package stands in python/ of the source tree and in share/quorin/python of
# an installation; the workflows beside it in workflow/. The build tree's commands
# reach the source tree's package through a link: follow it.
WORKFLOW = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.realpath(__file__)))),
                        os.pardir, "workflow", "dataset.smk")

DESCRIPTION = """\
Reads every PDB and mmCIF file under STRUCTURES (also gzipped) and writes OUT,
a data directory quorin3 and quorin6 train on: OUT/<id>/ with the six files of
each kept chain, OUT/bin/list_train5527 and OUT/bin/list_test625, and beside
them chains.tsv, dropped.tsv, proteins.txt (the training workflow's protein
list, the cluster as its group) and summary.txt, which is printed at the end.

Chains: the first model's protein chains, the 20 amino acids (selenomethionine
as methionine, simulation names such as HSD as their amino acid), labelled by
DSSP on the whole model; <id> is the entry name (lower case) and the chain
name, or the file's name (or the name --entry gives) and the chain name. Kept:
coordinates a protein can have, MIN_LENGTH to MAX_LENGTH residues, at most
MAX_BREAKS chain breaks, one chain of each sequence. Related chains (E-value
<= MAX_EVALUE, or identical residues over MIN_IDENTITY of the shorter chain,
searched by mmseqs2 and blastp with a margin) share a cluster; whole clusters,
about TEST_FRACTION of the chains, make the test list. Profiles are made as
quorin-profile makes them."""

EPILOG = """\
Every chain or file left out is listed in dropped.tsv with its reason. A run
that stopped continues where it stopped when started again with the same
arguments; a run that keeps no chain fails and writes no lists. Needs the
Debian packages dssp, mmseqs2, ncbi-blast+ and snakemake (SNAKEMAKE names
another Snakemake program). Exit status: 0 success, 1 failure, 2 usage error."""

NEEDED = [(dssp.PROGRAM, dssp.PACKAGE), (related.PROGRAM, related.PACKAGE),
          ("psiblast", search.PACKAGE), (related.BLASTP, search.PACKAGE), ("snakemake", "snakemake")]


class DatasetError(tool.ToolError):
    pass


def share(text):
    value = float(text)
    if not 0.0 <= value <= 1.0:
        raise argparse.ArgumentTypeError("'%s' must lie from 0 to 1" % text)
    return value


def entry_name(text):
    source, equals, name = text.rpartition("=")
    if not equals or not source or not name or formats.UNSAFE.search(name) or name.startswith("."):
        raise argparse.ArgumentTypeError("'%s' is not FILE=NAME, NAME of letters, digits, '.', '_' "
                                         "and '-' (not first)" % text)
    return os.path.normpath(source), name


def parse_arguments(argv):
    parser = argparse.ArgumentParser(prog=PROGRAM, description=DESCRIPTION, epilog=EPILOG,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("structures", metavar="STRUCTURES", help="folder of PDB and mmCIF files")
    parser.add_argument("outdir", metavar="OUT", help="data directory to write")
    search.add_search_options(parser)
    parser.add_argument("--cores", type=tool.positive(int), default=os.cpu_count() or 1,
                        help="cores to use (default: all, %(default)s here)")
    parser.add_argument("--profile", metavar="DIR",
                        help="Snakemake profile, e.g. the workflow's profiles/slurm: jobs go to a cluster")
    parser.add_argument("--verbose", action="store_true",
                        help="show Snakemake's output as it comes (it always goes to OUT/%s)"
                             % workflow_run.LOG_NAME)
    parser.add_argument("--min-length", type=tool.positive(int), default=30, help="default 30 residues")
    parser.add_argument("--max-length", type=tool.positive(int), default=1000,
                        help="default 1000 residues, at most %d" % filters.MOST_RESIDUES)
    parser.add_argument("--max-breaks", type=int, default=4, help="default 4")
    parser.add_argument("--max-evalue", type=tool.positive(float), default=1e-3, help="default 0.001")
    parser.add_argument("--min-identity", type=share, default=0.3,
                        help="share of the shorter chain, default 0.3")
    parser.add_argument("--test-fraction", type=share, default=0.2, help="default 0.2")
    parser.add_argument("--seed", type=int, default=1, help="seed of the split (default 1)")
    parser.add_argument("--entry", metavar="FILE=NAME", action="append", default=[], type=entry_name,
                        help="name the chains of FILE (relative to STRUCTURES) NAME and the chain "
                             "name, in place of its entry or file name; may be repeated")
    args = parser.parse_args(argv)
    search.require_database(parser, args)
    problem = filters.limits_problem(filters.Limits(args.min_length, args.max_length, args.max_breaks))
    if problem:
        parser.error(problem)
    if args.seed < 0:
        parser.error("--seed must be 0 or more")
    return args


def check_setting(args):
    missing = [(program, package) for program, package in NEEDED
               if shutil.which(os.environ.get("SNAKEMAKE", program) if program == "snakemake" else program)
               is None]
    if missing:
        raise DatasetError("not found on the PATH: %s; install the Debian package%s %s"
                           % (", ".join(p for p, _ in missing), "s" if len(missing) > 1 else "",
                              " ".join(sorted(set(k for _, k in missing)))))
    if not os.path.isdir(args.structures):
        raise DatasetError("%s is not a directory" % args.structures)
    files = chains.structure_files(args.structures)
    if not files:
        raise DatasetError("no structure files under %s (names ending in %s, also .gz)"
                           % (args.structures, ", ".join(chains.SUFFIXES)))
    unknown = sorted(set(source for source, _ in args.entry) - set(files))
    if unknown:
        raise DatasetError("--entry names %s, which is no structure file under %s"
                           % (", ".join(unknown), args.structures))
    search.check_database(search.resolve_database(args.db))


def config_of(args):
    return {
        "structures": os.path.abspath(args.structures), "outdir": os.path.abspath(args.outdir),
        "db": search.resolve_database(args.db),
        "min_length": args.min_length, "max_length": args.max_length, "max_breaks": args.max_breaks,
        "max_evalue": args.max_evalue, "min_identity": args.min_identity,
        "test_fraction": args.test_fraction, "seed": args.seed,
        "iterations": args.iterations, "evalue": args.evalue, "entries": dict(args.entry),
    }


def hold_lock(work):
    return tool.hold_lock(os.path.join(work, "lock"), PROGRAM, os.path.dirname(work))


def snakemake_command(args, work, config_path):
    command = [os.environ.get("SNAKEMAKE", "snakemake"), "-s", os.path.normpath(WORKFLOW),
               "--directory", work, "--configfile", config_path,
               # The lock above stands in for Snakemake's own, which a killed run leaves.
               "--nolock", "--rerun-incomplete", "--cores", str(args.cores),
               # A rerun continues what is missing or out of date against its inputs
               # and settings; a newer quorin alone does not make finished chains stale.
               "--rerun-triggers", "mtime", "params", "input"]
    if args.profile:
        command += ["--profile", os.path.abspath(args.profile)]
    else:
        command += ["--config", "search_threads=%d" % args.cores]
    return command


def cli(argv):
    args = parse_arguments(argv)
    started = time.monotonic()
    check_setting(args)
    work = os.path.join(os.path.abspath(args.outdir), ".work")
    os.makedirs(work, exist_ok=True)
    lock = hold_lock(work)
    with lock:
        config_path = os.path.join(work, "config.json")
        tool.write_whole(config_path, json.dumps(config_of(args), indent=1) + "\n", ".config.")
        outcome = workflow_run.run(snakemake_command(args, work, config_path),
                                   os.path.join(args.outdir, workflow_run.LOG_NAME), PROGRAM, args.verbose)
        if outcome.status != 0:
            workflow_run.report(outcome)
            raise DatasetError("the workflow failed (Snakemake exit status %d; its output: %s); "
                               "run the same command again to continue" % (outcome.status, outcome.log))
    with open(os.path.join(args.outdir, "summary.txt")) as handle:
        sys.stdout.write(handle.read())
    print("wall time             %.1f s" % (time.monotonic() - started))
    sys.stdout.flush()
    workflow_run.report(outcome)
    print("Snakemake's output    %s" % outcome.log)
    if not formats.read_tsv(os.path.join(args.outdir, "chains.tsv")):
        refuse_empty(args.outdir)
    return 0


def refuse_empty(outdir):
    """A data directory without a chain is no data directory: its lists go."""
    for name in (tables.TRAIN_LIST, tables.TEST_LIST, "proteins.txt"):
        os.remove(os.path.join(outdir, name))
    raise DatasetError("no chain kept: every structure file or chain was dropped, each with its "
                       "reason in %s" % os.path.join(outdir, "dropped.tsv"))


def main():
    """The console script: exit status and messages as every quorin command gives them."""
    return tool.run(PROGRAM, cli, sys.argv[1:])
