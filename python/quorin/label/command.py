"""quorin-label: the sec.dat labels of one chain of a PDB or mmCIF file, with DSSP."""

import argparse
import os
import shutil
import sys
import tempfile

from quorin import formats, tool
from quorin.label import dssp, structure

PROGRAM = "quorin-label"
# The profile files whose residues the labels must match, in the order quorin
# reads them; the first one present is compared.
PROFILE_FILES = ("freqccwG", "profw", "freqccw")

DESCRIPTION = """\
Writes OUTDIR/sec.dat: the secondary structure of chain CHAIN of STRUCTURE
(PDB or mmCIF, also gzip-compressed), first model, amino-acid residues
(selenomethionine counts as methionine), as DSSP (Debian package dssp)
assigns it, reduced to three classes: H, G, I to helix (code 2), E, B to
strand (code 4), everything else to coil (code 1). Residues without complete
backbone coordinates are left out. One line per residue: number, letter, code."""

EPILOG = """\
CHAIN is the chain name the file uses (auth_asym_id in mmCIF); "_" names a
blank chain. When OUTDIR already holds the chain's profile files, the labelled
residues must be the same as theirs, letter for letter; otherwise nothing is
written. Exit status: 0 success, 1 failure, 2 usage error."""


class LabelError(tool.ToolError):
    pass


def profile_residues(outdir):
    """(file, letters) of the first profile file in OUTDIR, or None."""
    for name in PROFILE_FILES:
        path = os.path.join(outdir, name)
        if os.path.exists(path):
            return path, formats.read_residue_letters(path)
    return None


def check_against_profiles(labelled, outdir, chain_name):
    found = profile_residues(outdir)
    if found is None:
        return
    path, letters = found
    chain = "".join(residue.letter for residue, _ in labelled)
    if chain == letters:
        return
    if len(chain) != len(letters):
        raise LabelError("chain %s has %d labelled residues, %s has %d; nothing written"
                         % (chain_name, len(chain), path, len(letters)))
    first = next(i for i, (a, b) in enumerate(zip(chain, letters)) if a != b)
    raise LabelError("residue %d is %s in chain %s, %s in %s; nothing written"
                     % (first + 1, chain[first], chain_name, letters[first], path))


def write_secdat(labelled, outdir):
    text = formats.secdat_text([residue.letter for residue, _ in labelled],
                               [code for _, code in labelled])
    tool.write_whole(os.path.join(outdir, "sec.dat"), text, ".sec.dat.")


def cli(argv):
    parser = argparse.ArgumentParser(prog=PROGRAM, description=DESCRIPTION, epilog=EPILOG,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("structure", metavar="STRUCTURE", help="PDB or mmCIF file")
    parser.add_argument("chain", metavar="CHAIN", help="chain name, '_' for a blank one")
    parser.add_argument("outdir", metavar="OUTDIR", help="protein directory to write sec.dat to")
    args = parser.parse_args(argv)
    chain = "" if args.chain == "_" else args.chain
    if shutil.which(dssp.PROGRAM) is None:
        print("%s: %s not found on the PATH; install the Debian package %s (apt-get install %s)"
              % (PROGRAM, dssp.PROGRAM, dssp.PACKAGE, dssp.PACKAGE),
              file=sys.stderr)
        return 1
    work = None
    try:
        read = structure.read_model(args.structure)
        structure.chain_of(read, chain, args.structure)
        # A neighbour whose coordinates cannot be a protein's is left out of DSSP's view.
        model, problems = structure.usable_model(read)
        if chain in problems:
            raise LabelError("%s: chain %s: %s" % (args.structure, args.chain, problems[chain]))
        os.makedirs(args.outdir, exist_ok=True)
        work = tempfile.mkdtemp(prefix=".quorin-label-")
        labelled = dssp.labels(model, chain, work)
        if not labelled:
            raise LabelError("%s: DSSP labelled no residue of chain %s (no complete backbone)"
                             % (args.structure, args.chain))
        check_against_profiles(labelled, args.outdir, args.chain)
        write_secdat(labelled, args.outdir)
    except tool.ToolError as error:
        print("%s: %s" % (PROGRAM, error), file=sys.stderr)
        return 1
    except OSError as error:
        print("%s: %s: %s" % (PROGRAM, getattr(error, "filename", None) or args.outdir,
                              error.strerror or error), file=sys.stderr)
        return 1
    finally:
        if work:
            shutil.rmtree(work, ignore_errors=True)
    counts = {code: sum(1 for _, c in labelled if c == code) for code in (2, 4, 1)}
    print("%s: %d residues, %d helix, %d strand, %d coil"
          % (os.path.join(args.outdir, "sec.dat"), len(labelled), counts[2], counts[4], counts[1]))
    return 0


def main():
    """The console script: exit status and messages as every quorin command gives them."""
    return tool.run(PROGRAM, cli, sys.argv[1:])
