"""Structure files made from the fixture 1hpv.pdb.gz (chains A and B of HIV-1
protease) for the tests of quorin-label and quorin-dataset: damaged ones, and
the same protein as a molecular-dynamics set-up writes it."""

import gzip
import os

import support

HPV = os.path.join(support.FIXTURES, "1hpv.pdb.gz")


def fixture_lines():
    with gzip.open(HPV, "rt") as handle:
        return handle.read().splitlines()


def atom_lines_edited(edit, lines=None):
    """The fixture's text with EDIT(line) in place of each ATOM line."""
    return "".join((edit(line) if line.startswith("ATOM") else line) + "\n"
                   for line in lines or fixture_lines())


def columns(line, start, text):
    """LINE with TEXT written from column START (0-based) on."""
    line = line.ljust(start + len(text))
    return line[:start] + text + line[start + len(text):]


def simulation_version(lines=None):
    """The fixture as a CHARMM set-up writes it: histidines HSD (chain A) and HSE
    (chain B), terminal oxygens OT1 and OT2, chains blank and told apart by the
    segment ids PROA and PROB, no HEADER."""
    lines = lines or fixture_lines()
    last = {}
    for line in lines:
        if line.startswith("ATOM"):
            last[line[21]] = line[22:27]

    def charmm(line):
        chain, atom = line[21], line[12:16]
        if line[17:20] == "HIS":
            line = columns(line, 17, "HSD" if chain == "A" else "HSE")
        if atom == " O  " and line[22:27] == last[chain]:
            line = columns(line, 12, " OT1")
        if atom == " OXT":
            line = columns(line, 12, " OT2")
        return columns(columns(line, 21, " "), 72, "PRO" + chain)

    return atom_lines_edited(charmm, [line for line in lines if not line.startswith("HEADER")])


def mmcif_version(chain_names, far_chain=None):
    """The fixture's atoms as a minimal mmCIF file, chains renamed by CHAIN_NAMES
    (longer names than PDB files allow), with a quoted atom name to exercise the
    value reader; the atoms of FAR_CHAIN moved 20000 angstrom out."""
    rows = []
    for line in fixture_lines():
        if not line.startswith("ATOM"):
            continue
        name = line[12:16].strip()
        x = float(line[30:38]) + (20000 if line[21] == far_chain else 0)
        rows.append("ATOM %s %s %s %s %s %s %.3f %s %s 1" % (
            line[6:11].strip(), line[76:78].strip(), '"%s"' % name if name == "OXT" else name,
            line[17:20], chain_names[line[21]], line[22:26].strip(),
            x, line[38:46].strip(), line[46:54].strip()))
    columns = ["group_PDB", "id", "type_symbol", "auth_atom_id", "auth_comp_id", "auth_asym_id",
               "auth_seq_id", "Cartn_x", "Cartn_y", "Cartn_z", "pdbx_PDB_model_num"]
    return "data_1HPV\n#\nloop_\n" + "".join("_atom_site.%s\n" % c for c in columns) \
        + "\n".join(rows) + "\n#\n"
