"""Secondary structure of one chain with DSSP (mkdssp, Debian package dssp).

DSSP is handed a plain PDB file of the chain and of every chain that comes
near it (strands pair across chains), renamed to one-letter chains: that keeps
it clear of header records it cannot parse, of chain names longer than the PDB
format holds, and of the rest of a large assembly, which would only slow it.
"""

import itertools
import math
import os
import string
import subprocess

from quorin.tool import ToolError

PACKAGE = "dssp"
PROGRAM = "mkdssp"
# DSSP's eight states reduced to the three classes of sec.dat.
CLASS_CODE = {"H": 2, "G": 2, "I": 2, "E": 4, "B": 4}
COIL_CODE = 1
# Backbone hydrogen bonds span less than this between alpha carbons (angstrom).
CONTACT = 10.0
CHAIN_NAMES = string.ascii_uppercase + string.ascii_lowercase + string.digits


class DsspError(ToolError):
    pass


def alpha_carbons(residues):
    return [(atom.x, atom.y, atom.z) for residue in residues
            if (atom := residue.atoms.get("CA")) is not None]


def cell_of(point):
    """The cube of side CONTACT that holds a point."""
    return tuple(int(coordinate // CONTACT) for coordinate in point)


def nearest_distance(others, cells):
    best = math.inf
    for point in others:
        home = cell_of(point)
        for step in itertools.product((-1, 0, 1), repeat=3):
            cell = tuple(h + d for h, d in zip(home, step))
            for other in cells.get(cell, ()):
                best = min(best, math.dist(point, other))
    return best


def neighbours(model, chain):
    """The other chains with an alpha carbon within CONTACT of the chain's, nearest first."""
    cells = {}
    for point in alpha_carbons(model[chain]):
        cells.setdefault(cell_of(point), []).append(point)
    near = []
    for name, residues in model.items():
        if name == chain:
            continue
        distance = nearest_distance(alpha_carbons(residues), cells)
        if distance <= CONTACT:
            near.append((distance, name))
    return [name for _, name in sorted(near)][:len(CHAIN_NAMES) - 1]


def atom_name_field(name, element):
    # A one-letter element's atom name starts in the second column of the field.
    if len(name) < 4 and len(element) == 1:
        return " %-3s" % name
    return "%-4s" % name[:4]


def write_chains(chains, path):
    """Each chain's residues numbered from 1 under their standard names, chains
    named A, B, ...; no hydrogens."""
    serial = 0
    with open(path, "w") as handle:
        # mkdssp takes a file for mmCIF unless it opens with a HEADER record.
        handle.write("%-80s\n" % "HEADER    PROTEIN CHAINS")
        for chain_name, residues in zip(CHAIN_NAMES, chains):
            for number, residue in enumerate(residues, 1):
                name = residue.standard_name
                for atom in residue.atoms.values():
                    element = (atom.element or atom.name[:1]).upper()
                    if element in ("H", "D"):
                        continue
                    serial = serial % 99999 + 1
                    handle.write("ATOM  %5d %s %3s %s%4d    %8.3f%8.3f%8.3f  1.00  0.00"
                                 "          %2s\n"
                                 % (serial, atom_name_field(atom.name, element), name, chain_name,
                                    number, atom.x, atom.y, atom.z, element[:2]))
            handle.write("%-80s\n" % "TER")
        handle.write("END\n")


def run_dssp(structure, output):
    result = subprocess.run([PROGRAM, "--output-format", "dssp", structure, output],
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if result.returncode != 0 or not os.path.isfile(output):
        lines = [line for line in result.stdout.splitlines() if line.strip()]
        raise DsspError("mkdssp failed (status %d): %s"
                        % (result.returncode, lines[-1] if lines else "no message"))


def read_states(path):
    """One-letter chain name -> {residue number -> DSSP state letter (blank for none)}."""
    with open(path) as handle:
        lines = handle.read().splitlines()
    start = next((i for i, line in enumerate(lines) if line.startswith("  #  RESIDUE")), None)
    if start is None:
        raise DsspError("%s: no residue table ('  #  RESIDUE' line)" % path)
    states = {}
    for line in lines[start + 1:]:
        # A '!' in the residue column marks a chain break.
        if len(line) < 17 or line[13] == "!":
            continue
        try:
            number = int(line[5:10])
        except ValueError:
            raise DsspError("%s: residue number '%s' is not a number" % (path, line[5:10]))
        states.setdefault(line[11], {})[number] = line[16]
    return states


def assigned(residues, states):
    """(residue, sec.dat code) of the residues (numbered from 1) that have a state."""
    return [(residue, CLASS_CODE.get(states[number], COIL_CODE))
            for number, residue in enumerate(residues, 1) if number in states]


def labels(model, chain, work):
    """(residue, sec.dat code) of every residue of the chain that DSSP assigns;
    residues DSSP leaves out (an incomplete backbone) are left out too."""
    chains = [model[chain]] + [model[name] for name in neighbours(model, chain)]
    structure = os.path.join(work, "chains.pdb")
    output = os.path.join(work, "chains.dssp")
    write_chains(chains, structure)
    run_dssp(structure, output)
    return assigned(model[chain], read_states(output).get(CHAIN_NAMES[0], {}))


def model_labels(model, work):
    """Chain name -> labels() of every chain of the model, from one DSSP run on the
    whole model. A model of more chains than there are one-letter names has each
    chain labelled with its neighbours, as quorin-label does: the hydrogen bonds
    that pair strands across chains lie within CONTACT."""
    names = list(model)
    if len(names) > len(CHAIN_NAMES):
        return {name: labels(model, name, work) for name in names}
    structure = os.path.join(work, "model.pdb")
    output = os.path.join(work, "model.dssp")
    write_chains([model[name] for name in names], structure)
    run_dssp(structure, output)
    states = read_states(output)
    return {name: assigned(model[name], states.get(letter, {}))
            for letter, name in zip(CHAIN_NAMES, names)}
