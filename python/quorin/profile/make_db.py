"""quorin-make-db: a protein BLAST database for quorin-profile from Debian's metastudent-data."""

import argparse
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile

from quorin import tool
from quorin.tool import ToolError

PROGRAM = "quorin-make-db"
DEFAULT_SOURCE = "/usr/share/metastudent-data/dataset_201401"
# The package ships the same UniProt subset three times, once per Gene Ontology
# branch, with overlaps; they are read in this order and merged.
SETS = ("BPO", "CCO", "MFO")
SET_FILE = "goasp.fasta"

DESCRIPTION = """\
Builds a protein BLAST database at DBPATH (files DBPATH.pin, DBPATH.psq, ...)
from the UniProt subset that Debian's metastudent-data package ships (about
428,000 distinct proteins, 165 million residues): every sequence of its three
sets once, under its UniProt accession. Use it as quorin-profile --db DBPATH.
Needs blastdbcmd and makeblastdb (Debian package ncbi-blast+), about 1 GB of
free space beside DBPATH and a few minutes."""

EPILOG = """\
For a larger database (UniRef90, UniRef50, nr), build it with makeblastdb
itself: makeblastdb -in uniref90.fasta -dbtype prot -out /data/uniref90
Exit status: 0 success, 1 failure, 2 usage error."""


def require(program, package):
    if shutil.which(program) is None:
        raise ToolError("%s not found on the PATH; install the Debian package %s "
                        "(apt-get install %s)" % (program, package, package))


def set_paths(source):
    paths = [os.path.join(source, name, SET_FILE) for name in SETS]
    for path in paths:
        if not os.path.exists(path + ".pin"):
            raise ToolError("%s.pin: missing; install the Debian package metastudent-data "
                            "(apt-get install metastudent-data) or name its directory "
                            "with --source" % path)
    return paths


def accession(title, sequence_number):
    # Titles look like "B0RED7|GO:0006200,GO:0006754"; the accession is the part
    # before the first bar.
    name = title.split("|", 1)[0].strip()
    return name if name else "seq%d" % sequence_number


def write_distinct(paths, fasta):
    """Writes every distinct sequence of the sets once; returns (count, residues)."""
    seen_sequences = set()
    seen_names = set()
    count = residues = 0
    for path in paths:
        command = ["blastdbcmd", "-db", path, "-entry", "all", "-outfmt", "%s %t"]
        with subprocess.Popen(command, stdout=subprocess.PIPE, text=True) as dump:
            for line in dump.stdout:
                sequence, _, title = line.rstrip("\n").partition(" ")
                sequence = sequence.upper()
                digest = hashlib.sha1(sequence.encode("ascii")).digest()
                if not sequence or digest in seen_sequences:
                    continue
                seen_sequences.add(digest)
                name = accession(title, count + 1)
                while name in seen_names:
                    name += "_"
                seen_names.add(name)
                fasta.write(">%s\n%s\n" % (name, sequence))
                count += 1
                residues += len(sequence)
        if dump.returncode != 0:
            raise ToolError("blastdbcmd failed on %s (status %d)" % (path, dump.returncode))
    return count, residues


def build(paths, dbpath):
    target_dir = os.path.dirname(os.path.abspath(dbpath))
    base = os.path.basename(dbpath)
    try:
        os.makedirs(target_dir, exist_ok=True)
    except OSError as error:
        raise ToolError("%s: cannot create the directory: %s" % (target_dir, error.strerror or error))
    work = tempfile.mkdtemp(prefix=".quorin-make-db.", dir=target_dir)
    try:
        fasta_path = os.path.join(work, "sequences.fasta")
        with open(fasta_path, "w") as fasta:
            count, residues = write_distinct(paths, fasta)
        print("%s: %d distinct sequences, %d residues" % (PROGRAM, count, residues))
        command = ["makeblastdb", "-in", fasta_path, "-dbtype", "prot",
                   "-title", "metastudent-data UniProt subset, distinct sequences",
                   "-out", os.path.join(work, base)]
        result = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                text=True)
        if result.returncode != 0:
            raise ToolError("makeblastdb failed: %s" % result.stderr.strip())
        os.remove(fasta_path)
        # The database appears under its final name only once every file is complete.
        for name in sorted(os.listdir(work)):
            os.replace(os.path.join(work, name), os.path.join(target_dir, name))
    except OSError as error:
        raise ToolError(str(error))
    finally:
        shutil.rmtree(work, ignore_errors=True)


def cli(argv):
    parser = argparse.ArgumentParser(prog=PROGRAM, description=DESCRIPTION, epilog=EPILOG,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--source", default=DEFAULT_SOURCE,
                        help="metastudent-data directory (default: %(default)s)")
    parser.add_argument("dbpath", metavar="DBPATH", help="database to write, without extension")
    args = parser.parse_args(argv)
    try:
        require("blastdbcmd", "ncbi-blast+")
        require("makeblastdb", "ncbi-blast+")
        build(set_paths(args.source), args.dbpath)
    except ToolError as error:
        print("%s: %s" % (PROGRAM, error), file=sys.stderr)
        return 1
    print("%s: wrote %s (use: quorin-profile --db %s)" % (PROGRAM, args.dbpath, args.dbpath))
    return 0


def main():
    """The console script: exit status and messages as every quorin command gives them."""
    return tool.run(PROGRAM, cli, sys.argv[1:])
