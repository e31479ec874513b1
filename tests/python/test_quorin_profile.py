"""quorin-profile against a small database built here, checked against psiblast's own
printed matrix and checkpoint, and its refusals of bad input."""

import math
import os
import re
import shutil
import stat
import tempfile
import unittest

import support
from support import CAPSID, HEADPIECE

PROFILE = support.tool("quorin-profile")
FILES = ("pssm.txt", "mtx", "freqccw", "profw", "freqccwG")
NCBISTDAA = "-ABCDEFGHIKLMNPQRSTVWXYZU*OJ"
COLUMNS = "ARNDCQEGHILKMFPSTWYV"
# Robinson and Robinson (1991), per thousand: the background of BLAST's matrices.
BACKGROUND = dict(zip("ACDEFGHIKLMNPQRSTVWY", (
    78.05, 19.25, 53.64, 62.95, 38.56, 73.77, 21.99, 51.42, 57.44, 90.19,
    22.43, 44.87, 52.03, 42.64, 51.29, 71.20, 58.41, 64.41, 13.30, 32.16)))

SWAP = dict(zip("ILVKREDNQSTFYAGMPHWC", "VIIRKDENQTSYFGAMPHWC"))


def conservative_variant(sequence, offset):
    """Every 7th residue swapped for a similar one, the six at either end kept."""
    return "".join(SWAP[c] if 6 <= i < len(sequence) - 6 and i % 7 == offset else c
                   for i, c in enumerate(sequence))


# Three sequences psiblast includes for the capsid query: one full-length, one
# lacking residues 1-20, one lacking residues 45-47. An identical copy of the
# query is found as well but not counted.
DATABASE = [
    ("copy", CAPSID),
    ("variant_full", conservative_variant(CAPSID, 3)),
    ("variant_tail", conservative_variant(CAPSID[20:], 5)),
    ("variant_gap", CAPSID[:44] + CAPSID[47:]),
] + sorted(support.OTHERS.items())
ALIGNED_BY_ALL_BUT_ONE = set(range(1, 21)) | {45, 46, 47}


def lines(path):
    with open(path) as handle:
        return handle.read().split("\n")


def table(path):
    """Rows of a profile file as field lists, after its count line."""
    content = lines(path)
    count = int(content[0])
    return [line.split() for line in content[1:count + 1]]


def ascii_rows(path):
    rows = []
    for line in lines(path)[3:]:
        if not line.strip():
            break
        rows.append(line.split())
    return rows


@support.require("psiblast", "makeblastdb", "blastdbcmd")
class ProfilesAgainstPsiblast(unittest.TestCase):
    """One search of two queries; every file is compared with psiblast's kept outputs."""

    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="quorin-profile-test.")
        database = support.make_database(cls.work, "db", DATABASE)
        query = support.fasta(os.path.join(cls.work, "query.fasta"),
                              [("capsid", CAPSID), ("headpiece", HEADPIECE)])
        cls.out = os.path.join(cls.work, "out")
        cls.status, cls.stdout, cls.stderr = support.run(
            PROFILE + ["--db", database, "--threads", "1", "--keep", query, cls.out])

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, True)

    def file(self, name, *parts):
        return os.path.join(self.out, name, *parts)

    def kept(self, name, file):
        return self.file(name, "psiblast", file)

    def checkpoint(self, name):
        with open(self.kept(name, "checkpoint.asn")) as handle:
            return handle.read()

    def checkpoint_scores(self, name, length):
        text = self.checkpoint(name)
        self.assertIn("byRow FALSE", text)
        scores = [int(value) for value in support.asn_block(text, "scores").replace(",", " ").split()]
        self.assertEqual(len(scores), 28 * length)
        return [scores[i * 28:(i + 1) * 28] for i in range(length)]

    def checkpoint_real(self, name, field):
        match = re.search(r"\b%s (\{[^}]*\})" % field, self.checkpoint(name))
        return support.asn_reals(match.group(1))[0]

    def test_run_succeeds_with_a_line_per_sequence(self):
        self.assertEqual(self.status, 0, self.stderr)
        self.assertIn("capsid: 70 residues, 2 rounds, 3 sequences included", self.stdout)
        self.assertIn("headpiece: 36 residues, 2 rounds, no homologue found", self.stdout)
        self.assertEqual(support.leftovers(self.out), [])

    def test_pssm_txt_is_psiblasts_ascii_matrix_byte_for_byte(self):
        for name in ("capsid", "headpiece"):
            with open(self.file(name, "pssm.txt"), "rb") as ours, \
                    open(self.kept(name, "ascii_pssm.txt"), "rb") as theirs:
                self.assertEqual(ours.read(), theirs.read())

    def test_mtx_holds_the_checkpoint_scores_times_100_and_the_search_head(self):
        for name, sequence, rounds, included in (("capsid", CAPSID, 2, 3),
                                                 ("headpiece", HEADPIECE, 2, 0)):
            with self.subTest(name):
                content = lines(self.file(name, "mtx"))
                self.assertEqual(content[:2], [str(len(sequence)), sequence])
                text = self.checkpoint(name)
                gaps = [re.search(r"\b%s (\d+)" % key, text).group(1)
                        for key in ("gapOpen", "gapExtend")]
                reals = ["%.4f" % self.checkpoint_real(name, key) for key in (
                    "lambda", "kappa", "h", "lambdaUngapped", "kappaUngapped", "hUngapped")]
                with open(self.kept(name, "hits.tsv")) as handle:
                    self.assertEqual(handle.read().count("# Iteration:"), rounds)
                self.assertEqual(content[2:14], gaps + reals + ["100", str(rounds), "0.001",
                                                                str(included)])
                rows = [[int(v) for v in line.split()] for line in content[14:14 + len(sequence)]]
                expected = [[s if s == -32768 else 100 * s for s in scores]
                            for scores in self.checkpoint_scores(name, len(sequence))]
                self.assertEqual(rows, expected)
                self.assertEqual(content[14 + len(sequence):], [""])

    def test_files_agree_with_the_printed_matrix_column_by_column(self):
        # The ASCII matrix and the checkpoint are two prints of one matrix: this
        # catches a change of column order or layout in either.
        for name, sequence in (("capsid", CAPSID), ("headpiece", HEADPIECE)):
            with self.subTest(name):
                printed = ascii_rows(self.file(name, "pssm.txt"))
                mtx = lines(self.file(name, "mtx"))[14:14 + len(sequence)]
                freqccw, profw = table(self.file(name, "freqccw")), table(self.file(name, "profw"))
                gapped = table(self.file(name, "freqccwG"))
                self.assertEqual(len(printed), len(sequence))
                for i, row in enumerate(printed):
                    self.assertEqual([row[0], row[1]], [str(i + 1), sequence[i]])
                    scores = [int(v) for v in mtx[i].split()]
                    self.assertEqual([scores[NCBISTDAA.index(c)] for c in COLUMNS],
                                     [100 * int(v) for v in row[2:22]])
                    self.assertEqual(freqccw[i], [str(i + 1), sequence[i], row[42]]
                                     + ["%.2f" % (int(v) / 100) for v in row[22:42]])
                    self.assertEqual(profw[i][:3], [str(i + 1), sequence[i], row[43]])
                    self.assertEqual(gapped[i][:23], freqccw[i])
                    self.assertEqual(len(gapped[i]), 24)

    def test_profw_is_the_log_odds_of_the_checkpoint_target_frequencies(self):
        total = sum(BACKGROUND[c] for c in NCBISTDAA if c in BACKGROUND)
        for name, sequence in (("capsid", CAPSID), ("headpiece", HEADPIECE)):
            with self.subTest(name):
                text = self.checkpoint(name)
                ratios = support.asn_reals(support.asn_block(text, "freqRatios"))
                scores = self.checkpoint_scores(name, len(sequence))
                scale = self.checkpoint_real(name, "lambdaUngapped")
                for i, row in enumerate(table(self.file(name, "profw"))):
                    expected = []
                    for c in COLUMNS:
                        q = ratios[i * 28 + NCBISTDAA.index(c)]
                        value = (math.log(q / (BACKGROUND[c] / total)) if q > 0
                                 else scores[i][NCBISTDAA.index(c)] * scale)
                        expected.append("%.3f" % value)
                    self.assertEqual(row[3:], expected, "residue %d" % (i + 1))

    def test_gap_share_counts_unaligned_positions_of_included_sequences(self):
        shares = [row[23] for row in table(self.file("capsid", "freqccwG"))]
        expected = ["0.333" if p in ALIGNED_BY_ALL_BUT_ONE else "0.000"
                    for p in range(1, len(CAPSID) + 1)]
        self.assertEqual(shares, expected)

    def test_sequence_without_homologues_gets_a_pseudocount_profile(self):
        rows = table(self.file("headpiece", "freqccwG"))
        self.assertEqual({row[23] for row in rows}, {"0.000"})
        self.assertEqual({value for row in rows for value in row[3:23]}, {"0.00"})


@support.require("psiblast", "makeblastdb", "blastdbcmd")
class BadInput(support.TempDirTest):
    def setUp(self):
        super().setUp()
        self.database = support.make_database(self.work, "db", DATABASE)
        self.out = self.path("out")

    def profile(self, fasta_text, *options, env=None):
        query = support.write(self.path("query.fasta"), fasta_text)
        return support.run(PROFILE + ["--db", self.database, "--threads", "1"] + list(options)
                           + [query, self.out], env=env)

    def protein_dirs(self):
        if not os.path.isdir(self.out):
            return []
        return sorted(os.listdir(self.out))

    def test_whole_file_refused(self):
        cases = [
            ("empty file", "", "no sequence"),
            ("blank lines only", "\n\n", "no sequence"),
            ("text before the first header", "MKV\n>x\nMKV\n", "query.fasta:1: sequence text"),
        ]
        for label, text, message in cases:
            with self.subTest(label):
                status, _, stderr = self.profile(text)
                self.assertEqual(status, 1)
                self.assertIn(message, stderr)
                self.assertEqual(self.protein_dirs(), [])

    def test_bad_records_are_named_and_skipped_the_others_run(self):
        cases = [
            ("non-protein letters", ">bad\nMKV1LLE\n", "query.fasta:1: bad: line 2: '1' is no residue letter"),
            ("a letter Unicode upper-cases to two", ">bad\nMKV\nßLE\n", "bad: line 3: U+00DF is no residue letter"),
            ("nucleotides", ">bad\nACGTTGCAACGTNNACGU\n", "a nucleotide sequence"),
            ("empty sequence", ">bad\n", "bad: empty sequence"),
            ("no identifier", ">\nMKV\n", "header line has no identifier"),
        ]
        for label, text, message in cases:
            with self.subTest(label):
                shutil.rmtree(self.out, True)
                status, stdout, stderr = self.profile(text + ">good\n%s\n" % HEADPIECE)
                self.assertEqual(status, 1)
                self.assertIn(message, stderr)
                self.assertIn("1 of 2 sequences failed", stderr)
                self.assertEqual(self.protein_dirs(), ["good"])

    def test_duplicate_identifiers_refuse_every_record_of_the_name(self):
        status, _, stderr = self.profile(">p1 first\n%s\n>p1 second\n%s\n>sp|P1|X\n%s\n"
                                         % (HEADPIECE, CAPSID, HEADPIECE))
        self.assertEqual(status, 1)
        self.assertIn("identifier p1 is used by 2 records (lines 1, 3)", stderr)
        self.assertEqual(self.protein_dirs(), ["sp_P1_X"])

    def test_missing_database(self):
        self.database = self.path("nothing")
        status, _, stderr = self.profile(">good\n%s\n" % HEADPIECE)
        self.assertEqual(status, 1)
        self.assertIn("nothing: not a protein BLAST database", stderr)
        self.assertEqual(self.protein_dirs(), [])

    def test_unwritable_output_directory(self):
        support.write(self.path("file"), "")
        self.out = self.path("file", "out")
        status, _, stderr = self.profile(">good\n%s\n" % HEADPIECE)
        self.assertEqual(status, 1)
        self.assertIn("cannot create the output directory", stderr)

    def test_missing_psiblast_names_the_package(self):
        empty = self.path("bin")
        os.mkdir(empty)
        status, _, stderr = self.profile(">good\n%s\n" % HEADPIECE, env=dict(os.environ, PATH=empty))
        self.assertEqual(status, 1)
        self.assertIn("install the Debian package ncbi-blast+", stderr)

    def test_failed_search_leaves_no_partial_protein_directory(self):
        # A psiblast that writes part of its outputs and fails.
        fake = self.path("fakebin")
        os.mkdir(fake)
        script = support.write(os.path.join(fake, "psiblast"),
                               "#!/bin/sh\necho 'Last position' > ascii_pssm.txt\n"
                               "echo 'BLAST engine error: out of memory' >&2\nexit 3\n")
        os.chmod(script, stat.S_IRWXU)
        env = dict(os.environ, PATH=fake + os.pathsep + os.environ["PATH"])
        status, _, stderr = self.profile(">good\n%s\n" % HEADPIECE, env=env)
        self.assertEqual(status, 1)
        self.assertIn("good: psiblast failed (status 3): BLAST engine error: out of memory", stderr)
        self.assertEqual(self.protein_dirs(), [])

    def test_failures_give_their_cause_without_the_work_directory(self):
        # psiblast makes no matrix when its first round finds nothing, not even the
        # query: too few residues, or too repetitive ones, to reach the E-value.
        # It ends with status 0 also after an error of its own.
        fake = self.path("fakebin")
        os.mkdir(fake)
        script = support.write(os.path.join(fake, "psiblast"),
                               "#!/bin/sh\ngrep -q '>written' query.fasta || exec %s \"$@\"\n"
                               "echo \"Error: (802.5) [psiblast] CObjectOStream: cannot write $PWD/checkpoint.asn\" >&2\n"
                               % shutil.which("psiblast"))
        os.chmod(script, stat.S_IRWXU)
        env = dict(os.environ, PATH=fake + os.pathsep + os.environ["PATH"])
        cases = [
            ("short", "MKVLL", "short: too short or too repetitive for a profile: 5 residues, and not even "
                               "the sequence itself reaches the E-value 0.001"),
            ("repeats", "W" * 30, "repeats: too short or too repetitive for a profile: 30 residues"),
            ("written", HEADPIECE, "written: psiblast failed: Error: (802.5) [psiblast] CObjectOStream: "
                                   "cannot write checkpoint.asn"),
        ]
        status, _, stderr = self.profile("".join(">%s\n%s\n" % case[:2] for case in cases), env=env)
        self.assertEqual(status, 1)
        for name, _, message in cases:
            self.assertIn(message, stderr)
        self.assertNotIn(".quorin-profile-", stderr)
        self.assertEqual(self.protein_dirs(), [])

    @unittest.skipUnless(support.small_disks(), "no tmpfs in a user namespace here")
    def test_a_full_disk_is_named_as_such(self):
        # makeblastdb fails on the smallest disks, psiblast (status 0, its files left
        # short) or the writing of the five files on the larger ones.
        query = support.write(self.path("query.fasta"), ">good\n%s\n" % CAPSID)
        os.mkdir(self.out)
        for kilobytes in (64, 128, 160, 192, 224):
            with self.subTest(kilobytes=kilobytes):
                status, stdout, stderr = support.run(support.on_small_disk(self.out, kilobytes, PROFILE + [
                    "--db", self.database, "--threads", "1", query, os.path.join(self.out, "p")]))
                self.assertEqual(status, 1, stdout)
                self.assertIn("good: no space left on the device\n", stderr)

    def test_existing_protein_directory_keeps_its_other_files(self):
        os.makedirs(self.path("out", "good"))
        support.write(self.path("out", "good", "sec.dat"), "1 M 1\n")
        support.write(self.path("out", "good", "mtx"), "stale\n")
        status, _, stderr = self.profile(">good\n%s\n" % HEADPIECE)
        self.assertEqual(status, 0, stderr)
        self.assertEqual(sorted(os.listdir(self.path("out", "good"))), sorted(FILES + ("sec.dat",)))
        self.assertEqual(lines(self.path("out", "good", "mtx"))[0], "36")
        self.assertEqual(support.leftovers(self.out), [])

    def test_database_path_with_a_blank(self):
        # makeblastdb cannot write there itself; the files are moved.
        os.mkdir(self.path("with blank"))
        for name in os.listdir(self.work):
            if name.startswith("db."):
                os.rename(self.path(name), self.path("with blank", name))
        self.database = self.path("with blank", "db")
        status, stdout, stderr = self.profile(">good\n%s\n" % CAPSID)
        self.assertEqual(status, 0, stderr)
        self.assertIn("good: 70 residues, 2 rounds, 3 sequences included", stdout)

    def test_database_in_the_older_format_gives_the_same_files(self):
        # psiblast refuses a list of databases of mixed format versions; the
        # query's own database must follow the user's.
        support.make_database(self.work, "db4", DATABASE, version=4)
        outputs = {}
        for database in ("db", "db4"):
            self.database = self.path(database)
            self.out = self.path("out-" + database)
            status, stdout, stderr = self.profile(">good\n%s\n" % CAPSID)
            self.assertEqual(status, 0, stderr)
            self.assertIn("good: 70 residues, 2 rounds, 3 sequences included", stdout)
            outputs[database] = {name: open(self.path(self.out, "good", name), "rb").read()
                                 for name in FILES}
        self.assertFalse(os.path.exists(self.path("db4.pdb")), "not a format-4 database")
        self.assertEqual(outputs["db4"], outputs["db"])

    def test_bad_options_are_usage_errors(self):
        for options in (["--evalue", "0"], ["--iterations", "x"], ["--threads", "-1"]):
            with self.subTest(options):
                status, _, _ = self.profile(">good\n%s\n" % HEADPIECE, *options)
                self.assertEqual(status, 2)


if __name__ == "__main__":
    unittest.main()
