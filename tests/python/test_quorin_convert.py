"""quorin-convert: prediction tables in the vertical, horizontal and FASTA formats."""

import os
import unittest

import support

CONVERT = support.tool("quorin-convert")

# Residue 3's scores tie; residue 4's are all 0.
TABLE = """\
    4        H      E      C
   1 M C  0.100  0.200  0.700
   2 K H  0.800  0.100  0.100
   3 L E  0.000  0.500  0.500
   4 V C  0.000  0.000  0.000
"""


def long_table(length):
    rows = ["%5d        H      E      C" % length]
    for i in range(1, length + 1):
        rows.append("%4d A %s  0.900  0.050  0.050" % (i, "H"))
    return "\n".join(rows) + "\n"


class Convert(support.TempDirTest):
    def convert(self, fmt, table_text, *extra):
        # The record is named after the directory holding the table.
        os.makedirs(self.path("t1"), exist_ok=True)
        table = support.write(self.path("t1", "table.txt"), table_text)
        return support.run(CONVERT + ["--to", fmt] + list(extra) + [table])

    def test_ss2_probabilities_are_the_scores_over_their_sum_in_c_h_e_order(self):
        status, stdout, stderr = self.convert("ss2", TABLE, "--name", "p1")
        self.assertEqual(status, 0, stderr)
        self.assertEqual(stdout, "# PSIPRED VFORMAT (quorin: p1)\n\n"
                                 "   1 M C   0.700  0.100  0.200\n"
                                 "   2 K H   0.100  0.800  0.100\n"
                                 "   3 L E   0.500  0.000  0.500\n"
                                 "   4 V C   0.333  0.333  0.333\n")

    def test_horiz_confidence_is_the_lead_of_the_predicted_class(self):
        status, stdout, _ = self.convert("horiz", TABLE)
        self.assertEqual(stdout, "# PSIPRED HFORMAT (quorin: t1)\n\n"
                                 "Conf: 5700\nPred: CHEC\n  AA: MKLV\n      \n\n")

    def test_horiz_blocks_of_sixty_with_a_ruler(self):
        status, stdout, _ = self.convert("horiz", long_table(70))
        blocks = stdout.split("\n\n")
        self.assertEqual(blocks[1].split("\n"), [
            "Conf: " + "8" * 60, "Pred: " + "H" * 60, "  AA: " + "A" * 60,
            "      " + "".join("%10d" % n for n in range(10, 61, 10))])
        self.assertEqual(blocks[2].split("\n")[3], "      " + "%10d" % 70)

    def test_fasta_is_the_predicted_classes(self):
        status, stdout, _ = self.convert("fasta", TABLE, "--name", "chain A")
        self.assertEqual(stdout, ">chain A\nCHEC\n")

    def test_a_table_of_no_residue_converts_to_empty_records(self):
        empty = "    0        H      E      C\n"
        expected = {"ss2": "# PSIPRED VFORMAT (quorin: t1)\n\n", "horiz": "# PSIPRED HFORMAT (quorin: t1)\n\n",
                    "fasta": ">t1\n\n"}
        for fmt, text in expected.items():
            with self.subTest(fmt):
                status, stdout, stderr = self.convert(fmt, empty)
                self.assertEqual((status, stdout), (0, text), stderr)

    def test_output_file(self):
        # A table in the current directory names the record after its file.
        support.write(self.path("t.txt"), TABLE)
        status, _, _ = support.run(CONVERT + ["--to", "fasta", "t.txt", "p.fasta"], cwd=self.work)
        self.assertEqual(status, 0)
        with open(self.path("p.fasta")) as handle:
            self.assertEqual(handle.read(), ">t.txt\nCHEC\n")
        self.assertEqual(support.leftovers(self.work), [])

    def test_malformed_tables_are_refused_and_write_nothing(self):
        cases = [
            ("empty", "", "t.txt: expected the header 'COUNT H E C'"),
            ("short", TABLE.rsplit("\n", 2)[0] + "\n", "gives 4 residues, found only 3 rows"),
            ("unknown class", TABLE.replace("2 K H", "2 K X"), "t.txt:3: expected the predicted class"),
            ("score above 1", TABLE.replace("0.800", "1.800"), "t.txt:3: expected a number between 0 and 1"),
            ("out of order", TABLE.replace("   3 L", "   5 L"), "t.txt:4: expected residue number 3"),
        ]
        for label, text, message in cases:
            with self.subTest(label):
                table = support.write(self.path("t.txt"), text)
                status, _, stderr = support.run(CONVERT + ["--to", "ss2", table, self.path("o.ss2")])
                self.assertEqual(status, 1)
                self.assertIn(message, stderr)
                self.assertFalse(os.path.exists(self.path("o.ss2")))


if __name__ == "__main__":
    unittest.main()
