"""Reads one chain of a PDB or mmCIF file: its amino-acid residues, first model only.

Compressed files (.gz) are read as well. Atoms are kept per residue in file
order; of alternative locations the first one listed wins. Amino acids that
are not part of a chain (a free amino acid bound as a ligand: a HETATM after
the chain's TER in PDB files, no label_seq_id in mmCIF) are not residues of
the chain; they count among its other residues, as do nucleotides and ligands.
"""

import gzip
import re
import zlib

from quorin.tool import ToolError

# Standard amino acids, and selenomethionine, which crystallographers put in
# place of methionine and which the chain's sequence names M.
ONE_LETTER = {
    "ALA": "A", "ARG": "R", "ASN": "N", "ASP": "D", "CYS": "C", "GLN": "Q", "GLU": "E",
    "GLY": "G", "HIS": "H", "ILE": "I", "LEU": "L", "LYS": "K", "MET": "M", "PHE": "F",
    "PRO": "P", "SER": "S", "THR": "T", "TRP": "W", "TYR": "Y", "VAL": "V", "MSE": "M",
}
# Nucleotides of RNA and DNA, by which a nucleic-acid chain is told from a ligand.
NUCLEOTIDES = frozenset(["A", "C", "G", "U", "T", "I", "N", "DA", "DC", "DG", "DT", "DU", "DI", "DN"])
WATER = frozenset(["HOH", "DOD", "WAT", "H2O"])
# An entry name: four characters, the first a digit (1abc).
ENTRY = re.compile(r"[1-9][A-Za-z0-9]{3}")
# A CIF value: quoted (the quote closes only before white space) or a bare word.
CIF_VALUE = re.compile(r"""'(.*?)'(?=\s|$)|"(.*?)"(?=\s|$)|(\S+)""")


class StructureError(ToolError):
    pass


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


def read_text(path):
    try:
        opener = gzip.open if path.endswith(".gz") else open
        with opener(path, "rt", encoding="latin-1") as handle:
            return handle.read()
    except (OSError, EOFError, zlib.error) as error:
        raise StructureError("cannot read %s: %s" % (path, getattr(error, "strerror", None) or error))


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
    residues[-1].atoms.setdefault(atom.name, atom)


def entry_name(text):
    """ENTRY's match in TEXT in lower case, or None."""
    text = text.strip()
    return text.lower() if ENTRY.fullmatch(text) else None


def pdb_structure(text, path):
    structure = None
    ended = set()       # chains whose TER record has been read
    last_chain = None
    for number, line in enumerate(text.splitlines(), 1):
        if structure is None:
            structure = Structure(entry_name(line[62:66]) if line.startswith("HEADER") else None)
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
        last_chain = line[21].strip()
        polymer = not (line.startswith("HETATM") and last_chain in ended)
        add_atom(structure, last_chain, (line[22:26].strip(), line[26].strip()),
                 line[17:20].strip(), atom, polymer)
    return structure or Structure(None)


def cif_loop(text, category, path):
    """Column names and rows of the loop of CATEGORY (e.g. "_atom_site")."""
    lines = text.splitlines()
    for start, line in enumerate(lines):
        if line.strip() == "loop_" and start + 1 < len(lines) \
                and lines[start + 1].startswith(category + "."):
            break
    else:
        raise StructureError("%s: no %s loop; expected an mmCIF file with atoms" % (path, category))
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


def chain_of(model, chain, path):
    if chain not in model:
        present = ", ".join("'%s'" % name for name in model) or "none"
        raise StructureError("%s: no chain '%s' with amino-acid residues (chains: %s)"
                             % (path, chain, present))
    return model[chain]
