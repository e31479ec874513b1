"""quorin-make-db on a stand-in for metastudent-data: three overlapping sets."""

import os
import subprocess
import unittest

import support
from support import CAPSID, HEADPIECE, OTHERS

MAKE_DB = support.tool("quorin-make-db")
HELICAL, CRAMBIN = OTHERS["helical_2mi7A"], OTHERS["crambin_1ejgA"]

# Titles as the package writes them: accession|GO terms. Q1 comes back in CCO
# with another accession; P2 comes back in MFO with lower-case letters.
SETS = {
    "BPO": [("P1|GO:0006200", CAPSID), ("P2|GO:0008033", HEADPIECE)],
    "CCO": [("Q1|GO:0005737", CAPSID), ("P3|GO:0005634", HELICAL)],
    "MFO": [("P2|GO:0003677", HEADPIECE.lower()), ("P4|GO:0005524", CRAMBIN)],
}


@support.require("makeblastdb", "blastdbcmd")
class MakeDb(support.TempDirTest):
    def setUp(self):
        super().setUp()
        self.source = self.path("metastudent")
        for name, records in SETS.items():
            os.makedirs(os.path.join(self.source, name))
            support.make_database(os.path.join(self.source, name), "goasp.fasta", records)

    def test_every_distinct_sequence_once_under_its_accession(self):
        # The parent folders are made, as on a fresh machine.
        database = self.path("data", "blast", "db")
        status, stdout, stderr = support.run(MAKE_DB + ["--source", self.source, database])
        self.assertEqual(status, 0, stderr)
        self.assertIn("4 distinct sequences", stdout)
        listing = subprocess.run(["blastdbcmd", "-db", database, "-entry", "all",
                                  "-outfmt", "%t %s"], stdout=subprocess.PIPE, text=True,
                                 check=True).stdout
        self.assertEqual(listing.split("\n"), ["P1 " + CAPSID, "P2 " + HEADPIECE,
                                               "P3 " + HELICAL, "P4 " + CRAMBIN, ""])
        self.assertEqual(support.leftovers(self.path("data", "blast")), [])

    def test_missing_package_data_is_named(self):
        status, _, stderr = support.run(MAKE_DB + ["--source", self.path("none"), self.path("db")])
        self.assertEqual(status, 1)
        self.assertIn("install the Debian package metastudent-data", stderr)
        self.assertFalse([name for name in os.listdir(self.work) if name.startswith("db")])


if __name__ == "__main__":
    unittest.main()
