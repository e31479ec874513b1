"""sec.dat labels of one chain of a PDB or mmCIF structure, with DSSP (quorin-label)."""
