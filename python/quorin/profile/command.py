"""quorin-profile: the five profile files of quorin3 / quorin6 from protein sequences."""

import argparse
import os
import sys
import time

from quorin import formats, tool
from quorin.profile import search
from quorin.profile.directory import profile_into

PROGRAM = "quorin-profile"

DESCRIPTION = """\
For every sequence of FASTA, writes OUTDIR/<id>/ with "pssm.txt", "mtx",
"freqccw", "profw" and "freqccwG", the profile files that quorin3 and quorin6
read. Each sequence is searched with psiblast (Debian package ncbi-blast+)
against a protein database: ITERATIONS rounds, E-value threshold EVALUE for
reporting and for inclusion in the matrix, the matrix saved after the last
round. <id> is the first word of the header line, with every character other
than letters, digits, '.', '_' and '-' replaced by '_'."""

EPILOG = """\
The database is --db, or $QUORIN_DB when --db is not given; build one with
quorin-make-db (from Debian's metastudent-data) or makeblastdb.
A sequence without homologues in the database still gets its profile, from
its own pseudocounts. A sequence of more than 3999 residues gets the profile
of the whole chain, which quorin3 and quorin6 do not read in one run: such a
profile is for quorin-predict, which predicts it in overlapping segments.
Records that cannot be searched (no protein sequence, an identifier used
twice) are named and skipped; the other sequences still run. A protein directory appears only when all its
files are complete; in an existing one the five files are replaced and other
files (sec.dat) stay. Exit status: 0 all sequences done, 1 a sequence or the
run failed, 2 usage error."""


def fail(message):
    print("%s: %s" % (PROGRAM, message), file=sys.stderr)


def parse_arguments(argv):
    parser = argparse.ArgumentParser(prog=PROGRAM, description=DESCRIPTION, epilog=EPILOG,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("fasta", metavar="FASTA", help="protein sequences")
    parser.add_argument("outdir", metavar="OUTDIR", help="directory of the protein directories")
    search.add_search_options(parser)
    parser.add_argument("--threads", type=tool.positive(int), default=os.cpu_count() or 1,
                        help="psiblast threads (default: all cores, %(default)s here)")
    parser.add_argument("--keep", action="store_true",
                        help="keep psiblast's own outputs in OUTDIR/<id>/psiblast/")
    args = parser.parse_args(argv)
    search.require_database(parser, args)
    return args


def prepare_outdir(outdir):
    try:
        os.makedirs(outdir, exist_ok=True)
    except OSError as error:
        raise search.SearchError("%s: cannot create the output directory: %s"
                                         % (outdir, error.strerror or error))
    if not os.access(outdir, os.W_OK | os.X_OK):
        raise search.SearchError("%s: output directory is not writable" % outdir)


def found_text(result):
    if result.included:
        return "%d sequence%s included" % (result.included, "" if result.included == 1 else "s")
    return "no homologue found, profile from the sequence alone"


def segmented_text(record):
    if len(record.sequence) <= formats.MAX_RESIDUES:
        return ""
    return "; quorin3 and quorin6 read at most %d residues: quorin-predict predicts it in segments" \
        % formats.MAX_RESIDUES


def profile_one(record, settings, args):
    started = time.monotonic()
    result = profile_into(record, settings, args.outdir, args.keep)
    elapsed = time.monotonic() - started
    print("%s: %d residues, %d rounds, %s, %.1f s%s"
          % (record.identifier, len(record.sequence), result.rounds, found_text(result), elapsed,
             segmented_text(record)),
          flush=True)


def cli(argv):
    args = parse_arguments(argv)
    missing = search.missing_programs()
    if missing:
        fail("%s not found on the PATH; install the Debian package %s (apt-get install %s)"
             % (" and ".join(missing), search.PACKAGE, search.PACKAGE))
        return 1
    try:
        records = formats.read_fasta(args.fasta)
        database = search.resolve_database(args.db)
        version = search.check_database(database)
        prepare_outdir(args.outdir)
    except (formats.FormatError, search.SearchError) as error:
        fail(str(error))
        return 1

    failed = 0
    for record in records:
        if record.problem:
            fail("%s:%d: %s: %s; skipped" % (args.fasta, record.line,
                                             record.identifier or "(none)", record.problem))
            failed += 1
    settings = search.Settings(database, args.iterations, args.evalue, args.threads, version)
    for record in records:
        if record.problem:
            continue
        try:
            profile_one(record, settings, args)
        except (search.SearchError, OSError) as error:
            fail("%s:%d: %s: %s" % (args.fasta, record.line, record.identifier, search.reason(error)))
            failed += 1
    if failed:
        fail("%d of %d sequences failed" % (failed, len(records)))
        return 1
    return 0


def main():
    """The console script: exit status and messages as every quorin command gives them."""
    return tool.run(PROGRAM, cli, sys.argv[1:])
