"""Reads one chain of a PDB or mmCIF file: its amino-acid residues, first model only.

Compressed files (.gz) are read as well. Atoms are kept per residue in file
order; of alternative locations the first one listed wins.
"""

import gzip
import re

from quorin.tool import ToolError

# Standard amino acids, and selenomethionine, which crystallographers put in
# place of methionine and which the chain's sequence names M.
ONE_LETTER = {
    "ALA": "A", "ARG": "R", "ASN": "N", "ASP": "D", "CYS": "C", "GLN": "Q", "GLU": "E",
    "GLY": "G", "HIS": "H", "ILE": "I", "LEU": "L", "LYS": "K", "MET": "M", "PHE": "F",
    "PRO": "P", "SER": "S", "THR": "T", "TRP": "W", "TYR": "Y", "VAL": "V", "MSE": "M",
}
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
    except (OSError, EOFError) as error:
        raise StructureError("cannot read %s: %s" % (path, getattr(error, "strerror", None) or error))


def is_mmcif(text):
    # An mmCIF file opens with its data block; comments may come first.
    for line in text.splitlines():
        if line.strip() and not line.startswith("#"):
            return line.startswith("data_")
    return False


def add_atom(model, chain, key, residue_name, atom):
    if residue_name not in ONE_LETTER:
        return
    residues = model.setdefault(chain, [])
    if not residues or residues[-1].key != key:
        residues.append(Residue(key, residue_name))
    residues[-1].atoms.setdefault(atom.name, atom)


def pdb_model(text, path):
    model = {}
    for number, line in enumerate(text.splitlines(), 1):
        if line.startswith("ENDMDL"):
            break
        if not line.startswith(("ATOM  ", "HETATM")):
            continue
        line = line.ljust(80)
        try:
            x, y, z = float(line[30:38]), float(line[38:46]), float(line[46:54])
        except ValueError:
            raise StructureError("%s:%d: coordinates are not numbers" % (path, number))
        atom = Atom(line[12:16].strip(), x, y, z, line[76:78].strip())
        add_atom(model, line[21].strip(), (line[22:26].strip(), line[26].strip()),
                 line[17:20].strip(), atom)
    return model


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


def cif_model(text, path):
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

    model = {}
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
        add_atom(model, row[chain_at], (row[number_at], insertion), row[residue_at], atom)
    return model


def read_model(path):
    """Chain name -> its amino-acid residues in file order, first model only."""
    text = read_text(path)
    return cif_model(text, path) if is_mmcif(text) else pdb_model(text, path)


def chain_of(model, chain, path):
    if chain not in model:
        present = ", ".join("'%s'" % name for name in model) or "none"
        raise StructureError("%s: no chain '%s' with amino-acid residues (chains: %s)"
                             % (path, chain, present))
    return model[chain]
