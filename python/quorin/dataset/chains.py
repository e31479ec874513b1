"""The protein chains of one structure file, labelled by DSSP on its whole first
model, and every chain or file that yields none, with the reason."""

import math
import os
import shutil
import tempfile

from quorin import formats
from quorin.label import dssp, structure

# File names read as structures, with or without gzip compression.
SUFFIXES = (".pdb", ".ent", ".cif", ".mmcif")
# DSSP's rule: consecutive residues whose C and N lie farther apart are not bonded.
PEPTIDE_BOND = 2.5
# A peptide bond holds consecutive alpha carbons 3.8 angstrom apart (2.9 in cis);
# farther apart no bond joins them, whatever C and N say.
ALPHA_CARBON_STEP = 4.5
# The programs read list identifiers of at most this many characters.
MAX_IDENTIFIER = 19
# Names in the data directory that are not proteins.
RESERVED = frozenset(["bin", "chains.tsv", "dropped.tsv", "proteins.txt", "summary.txt"])
NO_CHAIN = "-"


class Chain:
    """A protein chain as read: only residues that DSSP labelled (a complete backbone)."""

    def __init__(self, identifier, source, entry, name, sequence, codes, breaks):
        self.identifier = identifier
        self.source = source        # the file, relative to the structure folder
        self.entry = entry          # the entry name the file gives, or None
        self.name = name            # the chain name the file uses
        self.sequence = sequence
        self.codes = codes          # sec.dat codes, one character per residue
        self.breaks = breaks


class Drop:
    """A chain (NO_CHAIN: the whole file) left out, and why: "kind: details"."""

    def __init__(self, source, chain, reason):
        self.source, self.chain, self.reason = source, chain, reason

    @property
    def kind(self):
        return self.reason.split(":", 1)[0]


def is_structure_name(name):
    name = name.lower()
    if name.endswith(".gz"):
        name = name[:-3]
    return name.endswith(SUFFIXES)


def structure_files(root):
    """The structure files under ROOT, relative to it, in sorted order. A directory
    (or anything else) named as a structure file is listed too, so that it is
    dropped with its reason; the files in a directory are read as any folder's."""
    found = []
    for directory, subdirectories, names in os.walk(root):
        subdirectories.sort()
        found.extend(os.path.relpath(os.path.join(directory, name), root)
                     for name in names + subdirectories if is_structure_name(name))
    return sorted(found)


def file_stem(source):
    """The file name without its directory and suffixes: the name of a file that
    gives no entry name."""
    name = os.path.basename(source)
    if name.lower().endswith(".gz"):
        name = name[:-3]
    return os.path.splitext(name)[0]


def identifier_of(entry, source, chain_name):
    """ENTRY (or the file's name) and the chain name ('_' for a blank one), safe as a
    directory name: no characters other than letters, digits, '.', '_' and '-'."""
    identifier = formats.UNSAFE.sub("_", (entry or file_stem(source)) + (chain_name or "_"))
    return "_" + identifier[1:] if identifier.startswith(".") else identifier


def identifier_problem(identifier):
    if len(identifier) > MAX_IDENTIFIER:
        return "identifier: %s is longer than %d characters, the programs' limit" \
            % (identifier, MAX_IDENTIFIER)
    if identifier in RESERVED:
        return "identifier: %s is a name the data directory uses itself" % identifier
    return None


def distance(first, second):
    return math.dist((first.x, first.y, first.z), (second.x, second.y, second.z))


def breaks_of(residues):
    """Consecutive residues that no peptide bond joins."""
    return sum(1 for before, after in zip(residues, residues[1:])
               if distance(before.atoms["C"], after.atoms["N"]) > PEPTIDE_BOND
               or distance(before.atoms["CA"], after.atoms["CA"]) > ALPHA_CARBON_STEP)


def shown_chain(name):
    return name or "_"


def other_chain_reason(kinds):
    if "nucleotide" in kinds:
        return "nucleic acid: no amino-acid residue in the chain"
    return "ligands only: no amino-acid residue in the chain"


def labelled_chain(entry, source, name, labelled):
    residues = [residue for residue, _ in labelled]
    return Chain(identifier_of(entry, source, name), source, entry,
                 name, "".join(residue.letter for residue in residues),
                 "".join(str(code) for _, code in labelled), breaks_of(residues))


def read_chains(path, source, entry=None):
    """(chains, drops) of the structure file PATH, named SOURCE in the outputs, its
    chains named after ENTRY when given (else the file's entry name or its file
    name). A file that cannot be read, or that DSSP fails on, is a drop: nothing
    here raises for a bad file."""
    try:
        read = structure.read_structure(path)
    except structure.StructureError as error:
        return [], [Drop(source, NO_CHAIN, "%s: %s" % (error.kind, error))]
    except (OSError, ValueError, IndexError, UnicodeError) as error:
        return [], [Drop(source, NO_CHAIN, "unreadable: %s: %s" % (path, error))]
    drops = [Drop(source, shown_chain(name), other_chain_reason(kinds))
             for name, kinds in read.others.items() if name not in read.model]
    if not read.model:
        if not drops:
            drops.append(Drop(source, NO_CHAIN, "no atoms: no atom records in the first model"))
        return [], drops
    model, problems = structure.usable_model(read.model)
    drops += [Drop(source, shown_chain(name),
                   "coordinates: %s: chain %s, %s" % (path, shown_chain(name), problem))
              for name, problem in problems.items()]
    if not model:
        return [], drops
    work = tempfile.mkdtemp(prefix="quorin-dataset-dssp.")
    try:
        labels = dssp.model_labels(model, work)
    except (dssp.DsspError, OSError) as error:
        return [], drops + [Drop(source, shown_chain(name), "labels: %s" % error) for name in model]
    finally:
        shutil.rmtree(work, ignore_errors=True)
    chains = []
    for name, labelled in labels.items():
        if labelled:
            chains.append(labelled_chain(entry or read.entry, source, name, labelled))
        else:
            drops.append(Drop(source, shown_chain(name),
                              "no backbone: DSSP labelled no residue (none has a complete backbone)"))
    return chains, drops
