"""Reads one chain of a PDB or mmCIF file: its amino-acid residues, first model only.

Compressed files (.gz) are read as well; anything but a regular file is refused
before it is opened for reading (a FIFO would wait for a writer). Atoms are
kept per residue in file order; of alternative locations the first one listed
wins. Amino acids that are not part of a chain (a free amino acid bound as a
ligand: a HETATM after the chain's TER in PDB files, no label_seq_id in mmCIF)
are not residues of the chain; they count among its other residues, as do
nucleotides and ligands. Files from molecular-dynamics set-ups name some
residues and atoms their own way and may tell subunits apart by segment id
alone: both are read as what they stand for.
"""

import gzip
import math
import os
import re
import stat
import zlib

from quorin.tool import ToolError

STANDARD = {
    "ALA": "A", "ARG": "R", "ASN": "N", "ASP": "D", "CYS": "C", "GLN": "Q", "GLU": "E",
    "GLY": "G", "HIS": "H", "ILE": "I", "LEU": "L", "LYS": "K", "MET": "M", "PHE": "F",
    "PRO": "P", "SER": "S", "THR": "T", "TRP": "W", "TYR": "Y", "VAL": "V",
}
# The standard amino acids; selenomethionine, which crystallographers put in
# place of methionine; and the protonation and bonding states that simulation
# force fields name apart (histidine's tautomers and charge, cystine, neutral
# aspartate, glutamate and lysine).
ONE_LETTER = dict(STANDARD, MSE="M", HSD="H", HSE="H", HSP="H", HID="H", HIE="H", HIP="H",
                  CYX="C", ASH="D", GLH="E", LYN="K")
# The standard name of each amino acid, by its letter.
STANDARD_NAME = {letter: name for name, letter in STANDARD.items()}
# The terminal oxygens as simulation force fields name them.
ATOM_NAMES = {"OT1": "O", "OT2": "OXT"}
# Coordinates DSSP is handed in PDB columns of eight characters with three
# decimals; farther out a file's geometry cannot be a protein's either.
LOWEST, HIGHEST = -999.999, 9999.999
# Nucleotides of RNA and DNA, by which a nucleic-acid chain is told from a ligand.
NUCLEOTIDES = frozenset(["A", "C", "G", "U", "T", "I", "N", "DA", "DC", "DG", "DT", "DU", "DI", "DN"])
WATER = frozenset(["HOH", "DOD", "WAT", "H2O"])
# An entry name: four characters, the first a digit (1abc).
ENTRY = re.compile(r"[1-9][A-Za-z0-9]{3}")
# A CIF value: quoted (the quote closes only before white space) or a bare word.
CIF_VALUE = re.compile(r"""'(.*?)'(?=\s|$)|"(.*?)"(?=\s|$)|(\S+)""")


class StructureError(ToolError):
    """A file that yields no chain; KIND names the fault in the data set's drops."""
    kind = "unreadable"


class NotRegularFile(StructureError):
    kind = "not a regular file"


class NoAtoms(StructureError):
    kind = "no atoms"


class Atom:
    def __init__(self, name, x, y, z, element):
        self.name, self.x, self.y, self.z, self.element = name, x, y, z, element


class Residue:
    def __init__(self, key, name):
        self.key = key          # (residue number, insertion code) as the file writes them
        self.name = name        # three-letter name
        self.atoms = {}         # atom name -> Atom

    @property
    def letter(self):
        return ONE_LETTER[self.name]

    @property
    def standard_name(self):
        return STANDARD_NAME[self.letter]


FILE_KINDS = [(stat.S_ISDIR, "a directory"), (stat.S_ISFIFO, "a FIFO"), (stat.S_ISSOCK, "a socket"),
              (stat.S_ISCHR, "a character device"), (stat.S_ISBLK, "a block device")]


def read_bytes(path):
    """The bytes of PATH if it is a regular file. Opened without waiting, so that a
    FIFO is found out rather than waited on."""
    descriptor = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
    try:
        mode = os.fstat(descriptor).st_mode
        if not stat.S_ISREG(mode):
            kind = next((name for test, name in FILE_KINDS if test(mode)), "not a file")
            raise NotRegularFile("%s is %s" % (path, kind))
        handle = os.fdopen(descriptor, "rb")
    except BaseException:
        os.close(descriptor)
        raise
    with handle:
        return handle.read()


def read_text(path):
    try:
        data = read_bytes(path)
        if path.endswith(".gz"):
            data = gzip.decompress(data)
    except (OSError, EOFError, zlib.error) as error:
        raise StructureError("cannot read %s: %s" % (path, getattr(error, "strerror", None) or error))
    if b"\0" in data:
        raise StructureError("%s: binary data (a zero byte at offset %d), not a PDB or mmCIF text file"
                             % (path, data.index(b"\0")))
    return data.decode("latin-1")


def is_mmcif(text):
    # An mmCIF file opens with its data block (a file cut from one, with a loop or
    # a tag); comments may come first.
    for line in text.splitlines():
        if line.strip() and not line.startswith("#"):
            return line.startswith(("data_", "loop_", "_"))
    return False


class Structure:
    """The first model of a file: chain name -> amino-acid residues, chain name ->
    the kinds of its other residues ("nucleotide", "other"; water is left out),
    and the entry name the file gives (or None)."""

    def __init__(self, entry):
        self.entry = entry
        self.model = {}
        self.others = {}

    def add_other(self, chain, residue_name):
        if residue_name in WATER:
            return
        kind = "nucleotide" if residue_name in NUCLEOTIDES else "other"
        self.others.setdefault(chain, set()).add(kind)


def add_atom(structure, chain, key, residue_name, atom, polymer=True):
    if residue_name not in ONE_LETTER or not polymer:
        structure.add_other(chain, residue_name)
        return
    residues = structure.model.setdefault(chain, [])
    if not residues or residues[-1].key != key:
        residues.append(Residue(key, residue_name))
    atom.name = ATOM_NAMES.get(atom.name, atom.name)
    residues[-1].atoms.setdefault(atom.name, atom)


# A residue number: a whole number, or the hybrid-36 form (a capital letter and
# three more letters or digits) of numbers past 9999.
RESIDUE_NUMBER = re.compile(r"-?[0-9]+|[A-Z][A-Z0-9]{3}")


def checked_number(text, where):
    if RESIDUE_NUMBER.fullmatch(text) is None:
        raise StructureError("%s: residue number '%s' is not a number" % (where, text))
    return text


def entry_name(text):
    """ENTRY's match in TEXT in lower case, or None."""
    text = text.strip()
    return text.lower() if ENTRY.fullmatch(text) else None


# PDB record names, to tell a PDB file from other text.
PDB_RECORD = re.compile(r"^(HEADER|ATOM  |HETATM|MODEL |REMARK|CRYST1|COMPND|TITLE |SEQRES|TER|END)",
                        re.MULTILINE)


def segment_chains(lines):
    """Whether segment ids (columns 73-76) name the chains: when atoms of a blank
    chain carry more than one. A single one is often the entry's name there."""
    segments = {line[72:76].strip() for line in lines
                if line.startswith(("ATOM  ", "HETATM")) and line[21:22].strip() == ""}
    return len(segments - {""}) > 1


def pdb_structure(text, path):
    lines = text.splitlines()
    if not any(PDB_RECORD.match(line) for line in lines):
        if text.strip():
            raise StructureError("%s: neither PDB records nor an mmCIF data block" % path)
        raise NoAtoms("%s: the file is empty" % path)
    by_segment = segment_chains(lines)
    structure = Structure(entry_name(lines[0][62:66]) if lines[0].startswith("HEADER") else None)
    ended = set()       # chains whose TER record has been read
    last_chain = None
    for number, line in enumerate(lines, 1):
        if line.startswith("ENDMDL"):
            break
        if line.startswith("TER"):
            # A TER record names its chain, or else ends the chain read last.
            chain = line[21].strip() if len(line) > 21 and line[17:22].strip() else last_chain
            ended.add(chain)
            continue
        if not line.startswith(("ATOM  ", "HETATM")):
            continue
        line = line.ljust(80)
        try:
            x, y, z = float(line[30:38]), float(line[38:46]), float(line[46:54])
        except ValueError:
            raise StructureError("%s:%d: coordinates are not numbers" % (path, number))
        atom = Atom(line[12:16].strip(), x, y, z, line[76:78].strip())
        last_chain = line[21].strip() or (line[72:76].strip() if by_segment else "")
        residue_name = line[17:20].strip()
        polymer = not (line.startswith("HETATM") and last_chain in ended)
        residue_number = line[22:26].strip()
        if residue_name in ONE_LETTER and polymer:
            checked_number(residue_number, "%s:%d" % (path, number))
        add_atom(structure, last_chain, (residue_number, line[26].strip()), residue_name, atom, polymer)
    return structure


def cif_loop(text, category, path):
    """Column names and rows of the loop of CATEGORY (e.g. "_atom_site")."""
    lines = text.splitlines()
    for start, line in enumerate(lines):
        if line.strip() == "loop_" and start + 1 < len(lines) \
                and lines[start + 1].startswith(category + "."):
            break
    else:
        raise NoAtoms("%s: no %s loop" % (path, category))
    columns = []
    index = start + 1
    while index < len(lines) and lines[index].startswith(category + "."):
        columns.append(lines[index].split()[0][len(category) + 1:])
        index += 1
    values = []
    while index < len(lines):
        line = lines[index]
        if line.startswith(("loop_", "_", "#", "data_")):
            break
        if line.startswith(";"):
            # A text field: every line up to the one that opens with ';' alone.
            end = next((i for i in range(index + 1, len(lines)) if lines[i].startswith(";")), None)
            if end is None:
                raise StructureError("%s:%d: a text field that no ';' line closes" % (path, index + 1))
            values.append("\n".join([line[1:]] + lines[index + 1:end]))
            index = end
            line = lines[end][1:]
        values.extend(next(group for group in match.groups() if group is not None)
                      for match in CIF_VALUE.finditer(line))
        index += 1
    if len(values) % len(columns):
        raise StructureError("%s: %s holds %d values, not a multiple of its %d columns"
                             % (path, category, len(values), len(columns)))
    width = len(columns)
    return columns, [values[i:i + width] for i in range(0, len(values), width)]


def cif_entry(text):
    """The entry name of _entry.id, or of the data block."""
    found = re.search(r"^_entry\.id[ \t]+['\"]?([^\s'\"]+)", text, re.MULTILINE)
    if found is None:
        found = re.search(r"^data_(\S+)", text, re.MULTILINE)
    return entry_name(found.group(1)) if found else None


def cif_structure(text, path):
    columns, rows = cif_loop(text, "_atom_site", path)

    def column(*names, required=True):
        for name in names:
            if name in columns:
                return columns.index(name)
        if required:
            raise StructureError("%s: _atom_site has no %s column" % (path, names[0]))
        return None

    chain_at = column("auth_asym_id", "label_asym_id")
    model_at = column("pdbx_PDB_model_num", required=False)
    atom_at = column("auth_atom_id", "label_atom_id")
    residue_at = column("auth_comp_id", "label_comp_id")
    number_at = column("auth_seq_id", "label_seq_id")
    insertion_at = column("pdbx_PDB_ins_code", required=False)
    x_at, y_at, z_at = column("Cartn_x"), column("Cartn_y"), column("Cartn_z")
    element_at = column("type_symbol", required=False)
    # Residues outside the polymer (ligands, water) have no label_seq_id.
    sequence_at = column("label_seq_id", required=False)

    structure = Structure(cif_entry(text))
    first_model = rows[0][model_at] if rows and model_at is not None else None
    for row in rows:
        if model_at is not None and row[model_at] != first_model:
            break
        try:
            x, y, z = float(row[x_at]), float(row[y_at]), float(row[z_at])
        except ValueError:
            raise StructureError("%s: atom coordinates that are not numbers in chain %s"
                                 % (path, row[chain_at]))
        insertion = row[insertion_at] if insertion_at is not None else ""
        insertion = "" if insertion in ("?", ".") else insertion
        element = row[element_at] if element_at is not None else ""
        atom = Atom(row[atom_at], x, y, z, element)
        polymer = sequence_at is None or row[sequence_at] not in (".", "?")
        if row[residue_at] in ONE_LETTER and polymer:
            checked_number(row[number_at], "%s: chain %s" % (path, row[chain_at]))
        add_atom(structure, row[chain_at], (row[number_at], insertion), row[residue_at], atom,
                 polymer)
    return structure


def read_structure(path):
    """The first model of PATH with its other residues and entry name."""
    text = read_text(path)
    return cif_structure(text, path) if is_mmcif(text) else pdb_structure(text, path)


def read_model(path):
    """Chain name -> its amino-acid residues in file order, first model only."""
    return read_structure(path).model


def coordinates_problem(residues):
    """Why the coordinates of a chain's residues cannot be a protein's, or None:
    numbers that are not finite, or beyond what DSSP's input holds."""
    for residue in residues:
        for atom in residue.atoms.values():
            for axis, value in zip("xyz", (atom.x, atom.y, atom.z)):
                where = "atom %s of residue %s%s: %s = %r" % (atom.name, residue.key[0], residue.key[1],
                                                               axis, value)
                if not math.isfinite(value):
                    return where + " is not a finite number"
                if not LOWEST <= round(value, 3) <= HIGHEST:
                    return where + " lies outside %.3f to %.3f angstrom" % (LOWEST, HIGHEST)
    return None


def usable_model(model):
    """The chains of MODEL whose coordinates can be a protein's, and why the others
    cannot (chain name -> problem)."""
    problems = {name: coordinates_problem(residues) for name, residues in model.items()}
    return ({name: residues for name, residues in model.items() if problems[name] is None},
            {name: problem for name, problem in problems.items() if problem is not None})


def chain_of(model, chain, path):
    if chain not in model:
        present = ", ".join("'%s'" % name for name in model) or "none"
        raise StructureError("%s: no chain '%s' with amino-acid residues (chains: %s)"
                             % (path, chain, present))
    return model[chain]
