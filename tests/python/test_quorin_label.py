"""quorin-label on HIV-1 protease (PDB 1HPV, chains A and B): its sec.dat must be the
example chain 1hpvA's, whose end strands pair with the other chain, however the
file writes it."""

import os
import shutil
import unittest

import structure_edits
import support

LABEL = support.tool("quorin-label")
STRUCTURE = os.path.join(support.FIXTURES, "1hpv.pdb.gz")
EXPECTED = os.path.join(support.DATA, "1hpvA", "sec.dat")


def read(path):
    with open(path) as handle:
        return handle.read()


@support.require("mkdssp")
class Labels(support.TempDirTest):
    def label(self, structure, chain, outdir, env=None):
        return support.run(LABEL + [structure, chain, outdir], env=env)

    def test_pdb_chain_matches_the_example_labels(self):
        status, stdout, stderr = self.label(STRUCTURE, "A", self.path("1hpvA"))
        self.assertEqual(status, 0, stderr)
        self.assertEqual(read(self.path("1hpvA", "sec.dat")), read(EXPECTED))
        self.assertIn("99 residues, 4 helix, 53 strand, 42 coil", stdout)
        self.assertEqual(support.leftovers(self.path("1hpvA")), [])

    def test_other_writings_of_the_file_give_the_same_labels(self):
        long_names = structure_edits.mmcif_version({"A": "LA0", "B": "LB0"})
        cases = [
            ("mmCIF, long chain names", "1hpv.cif", long_names, "LA0"),
            # A value given as a text field, over lines of its own.
            ("mmCIF, text field", "1hpv_text.cif", long_names.replace(' "OXT" ', "\n;OXT\n;\n"), "LA0"),
            ("simulation names and segments", "1hpv_md.pdb", structure_edits.simulation_version(), "PROA"),
        ]
        for label, name, text, chain in cases:
            with self.subTest(label):
                structure = support.write(self.path(name), text)
                status, _, stderr = self.label(structure, chain, self.path(name + ".out"))
                self.assertEqual(status, 0, stderr)
                self.assertEqual(read(self.path(name + ".out", "sec.dat")), read(EXPECTED))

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
            ("coordinates", [support.write(self.path("far.cif"), structure_edits.mmcif_version(
                {"A": "A", "B": "B"}, far_chain="A")), "A"], None, "x = 20013.12 lies outside"),
        ]
        for label, arguments, env, message in cases:
            with self.subTest(label):
                status, _, stderr = self.label(*arguments, self.path("out"), env=env)
                self.assertEqual(status, 1)
                self.assertIn(message, stderr)
                self.assertFalse(os.path.exists(self.path("out", "sec.dat")))


if __name__ == "__main__":
    unittest.main()
