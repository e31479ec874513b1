"""The Snakemake workflow from sequences: profiles, tables, converted formats, summary."""

import os
import sys
import unittest

import support
from support import CAPSID, HEADPIECE

sys.path.insert(0, support.PACKAGE)
from quorin import consensus  # noqa: E402

SNAKEFILE = os.path.join(support.REPO, "workflow", "Snakefile")
WEIGHTS = os.path.join(support.REPO, "examples", "weights", "quorin3.wgt")
PROGRAM = os.path.join(support.BUILD, "quorin3")


@support.require("snakemake", "gnuplot", "psiblast", "makeblastdb", "blastdbcmd")
@unittest.skipUnless(os.access(PROGRAM, os.X_OK), "quorin3 not built in %s" % support.BUILD)
class WorkflowFromSequences(support.TempDirTest):
    def snakemake(self, fasta, *extra, config=(), program=("weights=" + WEIGHTS, "program=" + PROGRAM)):
        database = support.make_database(self.work, "db", [("copy", CAPSID)]
                                         + sorted(support.OTHERS.items()))
        return support.run(["snakemake", "-s", SNAKEFILE, "--cores", "2", "--directory", self.work]
                           + list(extra)
                           + ["--config", "fasta=" + fasta, "db=" + database,
                              "eval=" + os.path.join(support.BUILD, "quorin-eval"), "outdir=out"]
                           + list(program) + list(config))

    def test_sequences_to_results_a_bad_record_is_reported_and_skipped(self):
        fasta = self.path("in.fasta")
        with open(fasta, "w", encoding="utf-8") as handle:
            handle.write(">capsid\n%s\n>dna\nACGTACGGTTACGA\n>sharp\nMKVßLE\n>headpiece\n%s\n" % (CAPSID, HEADPIECE))
        status, _, stderr = self.snakemake(fasta)
        self.assertEqual(status, 0, stderr[-3000:])
        self.assertIn("in.fasta:3: dna: not a protein sequence", stderr)
        self.assertIn("in.fasta:5: sharp: line 6: U+00DF is no residue letter", stderr)
        for name in ("capsid", "headpiece"):
            profile = self.path("out", "profiles", name)
            self.assertEqual(sorted(os.listdir(profile)),
                             sorted(["pssm.txt", "mtx", "freqccw", "profw", "freqccwG"]))
            for product in ("table.txt", "picture.png", "prediction.ss2", "prediction.horiz",
                            "prediction.fasta"):
                self.assertTrue(os.path.getsize(self.path("out", "proteins", name, product)) > 0)
        # The pipeline's steps give the separate tools' bytes.
        for name in ("capsid", "headpiece"):
            table = self.path("out", "proteins", name, "table.txt")
            self.assertEqual(support.read_bytes(table),
                             support.predict_in(self.path("out", "profiles", name), "quorin3", self.path("t")))
            _, converted, _ = support.run(support.tool("quorin-convert") + ["--to", "horiz", table])
            self.assertEqual(support.read_bytes(self.path("out", "proteins", name, "prediction.horiz")),
                             converted.encode())
        with open(self.path("out", "rejected.tsv")) as handle:
            self.assertEqual(handle.read().split("\n")[1].split("\t")[:2], ["dna", "3"])
        with open(self.path("out", "summary.tsv")) as handle:
            rows = [line.split("\t") for line in handle.read().splitlines()]
        self.assertEqual([row[:2] for row in rows[1:]],
                         [["capsid", "70"], ["headpiece", "36"], ["ALL", "106"]])

        status, stdout, stderr = self.snakemake(fasta, "--dry-run")
        self.assertEqual(status, 0)
        self.assertIn("Nothing to be done", stdout + stderr)

    @unittest.skipUnless(os.access(os.path.join(support.BUILD, "quorin6"), os.X_OK), "quorin6 not built")
    def test_both_programs_of_a_model_and_their_consensus(self):
        fasta = support.fasta(self.path("in.fasta"), [("capsid", CAPSID)])
        model = os.path.dirname(WEIGHTS)
        status, _, stderr = self.snakemake(fasta, program=["model=" + model, "program=both"])
        self.assertEqual(status, 0, stderr[-3000:])
        results = self.path("out", "proteins", "capsid")
        self.assertEqual(sorted(os.listdir(results)), sorted(
            ["quorin3.table.txt", "quorin6.table.txt", "consensus.table.txt", "consensus.picture.png",
             "consensus.picture.svg", "consensus.prediction.ss2", "consensus.prediction.horiz",
             "consensus.prediction.fasta"]))
        tables = [os.path.join(results, program + ".table.txt") for program in ("quorin3", "quorin6")]
        for program, table in zip(("quorin3", "quorin6"), tables):
            self.assertEqual(support.read_bytes(table),
                             support.predict_in(self.path("out", "profiles", "capsid"), program, self.path("t")))
        self.assertEqual(support.read_bytes(os.path.join(results, "consensus.table.txt")),
                         consensus.consensus_of(tables).encode())
        with open(self.path("out", "summary.tsv")) as handle:
            self.assertEqual(handle.read().splitlines()[1].split("\t")[:2], ["capsid", "70"])

    def test_a_fasta_file_given_as_the_protein_list_is_named(self):
        fasta = support.fasta(self.path("in.fasta"), [("capsid", CAPSID)])
        status, _, stderr = self.snakemake(fasta, config=["fasta=", "proteins=" + fasta])
        self.assertNotEqual(status, 0)
        self.assertIn("in.fasta:1: a FASTA header, but proteins= lists profile directories; "
                      "give sequences as fasta=", stderr)

    def test_fasta_and_protein_list_together_are_refused(self):
        fasta = support.fasta(self.path("in.fasta"), [("capsid", CAPSID)])
        status, _, stderr = self.snakemake(fasta, config=["proteins=list.txt"])
        self.assertNotEqual(status, 0)
        self.assertIn("give either proteins", stderr)
        self.assertFalse(os.path.exists(self.path("out")))


if __name__ == "__main__":
    unittest.main()
