"""quorin-label on HIV-1 protease (PDB 1HPV, chains A and B): its sec.dat must be the
example chain 1hpvA's, whose end strands pair with the other chain."""

import gzip
import os
import shutil
import unittest

import support

LABEL = support.tool("quorin-label")
STRUCTURE = os.path.join(support.FIXTURES, "1hpv.pdb.gz")
EXPECTED = os.path.join(support.DATA, "1hpvA", "sec.dat")


def read(path):
    with open(path) as handle:
        return handle.read()


def pdb_to_mmcif(pdb_lines, chain_names):
    """The atom records as a minimal mmCIF file, chains renamed (longer names than
    PDB files allow), with a quoted atom name to exercise the value reader."""
    rows = []
    for line in pdb_lines:
        if not line.startswith("ATOM"):
            continue
        name = line[12:16].strip()
        rows.append("ATOM %s %s %s %s %s %s %s %s %s 1" % (
            line[6:11].strip(), line[76:78].strip(), '"%s"' % name if name == "OXT" else name,
            line[17:20], chain_names[line[21]], line[22:26].strip(),
            line[30:38].strip(), line[38:46].strip(), line[46:54].strip()))
    columns = ["group_PDB", "id", "type_symbol", "auth_atom_id", "auth_comp_id", "auth_asym_id",
               "auth_seq_id", "Cartn_x", "Cartn_y", "Cartn_z", "pdbx_PDB_model_num"]
    return "data_1HPV\n#\nloop_\n" + "".join("_atom_site.%s\n" % c for c in columns) \
        + "\n".join(rows) + "\n#\n"


@support.require("mkdssp")
class Labels(support.TempDirTest):
    def label(self, structure, chain, outdir, env=None):
        return support.run([LABEL, structure, chain, outdir], env=env)

    def test_pdb_chain_matches_the_example_labels(self):
        status, stdout, stderr = self.label(STRUCTURE, "A", self.path("1hpvA"))
        self.assertEqual(status, 0, stderr)
        self.assertEqual(read(self.path("1hpvA", "sec.dat")), read(EXPECTED))
        self.assertIn("99 residues, 4 helix, 53 strand, 42 coil", stdout)
        self.assertEqual(support.leftovers(self.path("1hpvA")), [])

    def test_mmcif_with_long_chain_names_gives_the_same_labels(self):
        with gzip.open(STRUCTURE, "rt") as handle:
            cif = pdb_to_mmcif(handle.read().splitlines(), {"A": "LA0", "B": "LB0"})
        structure = support.write(self.path("1hpv.cif"), cif)
        status, _, stderr = self.label(structure, "LA0", self.path("out"))
        self.assertEqual(status, 0, stderr)
        self.assertEqual(read(self.path("out", "sec.dat")), read(EXPECTED))

    def test_labels_are_checked_against_the_profile_files_there(self):
        cases = [("1hpvA", None), ("1a8oA", "has 99 labelled residues")]
        for example, message in cases:
            with self.subTest(example):
                outdir = self.path(example)
                shutil.copytree(os.path.join(support.DATA, example), outdir)
                os.remove(os.path.join(outdir, "sec.dat"))
                status, _, stderr = self.label(STRUCTURE, "A", outdir)
                if message is None:
                    self.assertEqual(status, 0, stderr)
                    self.assertEqual(read(os.path.join(outdir, "sec.dat")), read(EXPECTED))
                else:
                    self.assertEqual(status, 1)
                    self.assertIn(message, stderr)
                    self.assertIn("nothing written", stderr)
                    self.assertFalse(os.path.exists(os.path.join(outdir, "sec.dat")))

    def test_a_different_residue_is_named(self):
        outdir = self.path("out")
        shutil.copytree(os.path.join(support.DATA, "1hpvA"), outdir)
        content = read(os.path.join(outdir, "freqccwG")).split("\n")
        fields = content[3].split()
        self.assertEqual(fields[:2], ["3", "I"])
        content[3] = " ".join(fields[:1] + ["W"] + fields[2:])
        support.write(os.path.join(outdir, "freqccwG"), "\n".join(content))
        status, _, stderr = self.label(STRUCTURE, "A", outdir)
        self.assertEqual(status, 1)
        self.assertIn("residue 3 is I in chain A, W in %s" % os.path.join(outdir, "freqccwG"),
                      stderr)

    def test_refusals(self):
        empty = self.path("bin")
        os.mkdir(empty)
        cases = [
            ("missing chain", [STRUCTURE, "Q"], None, "no chain 'Q' with amino-acid residues "
                                                      "(chains: 'A', 'B')"),
            ("missing file", [self.path("none.pdb"), "A"], None, "cannot read"),
            ("no mkdssp", [STRUCTURE, "A"], dict(os.environ, PATH=empty),
             "install the Debian package dssp"),
        ]
        for label, arguments, env, message in cases:
            with self.subTest(label):
                status, _, stderr = self.label(*arguments, self.path("out"), env=env)
                self.assertEqual(status, 1)
                self.assertIn(message, stderr)
                self.assertFalse(os.path.exists(self.path("out", "sec.dat")))


if __name__ == "__main__":
    unittest.main()
