"""quorin-dataset: the filters and the split on made-up chains; damaged structure
files and files from simulations; then real structures that Debian packages ship,
fetched with apt-get download and dpkg -x: what is read and dropped, no relative
across the two lists, a run killed and started again, and a short training on the
data directory it writes."""

import glob
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

import structure_edits
import support

sys.path.insert(0, os.path.join(support.REPO, "python"))
from quorin import formats  # noqa: E402
from quorin.dataset import chains, command, filters, protein, related, tables  # noqa: E402
from quorin.dataset.chains import Chain  # noqa: E402
from quorin.label import structure  # noqa: E402
from quorin.profile import search  # noqa: E402

DATASET = support.tool("quorin-dataset")
SIX_FILES = ("pssm.txt", "mtx", "freqccw", "profw", "freqccwG", "sec.dat")

# The structures: Debian package -> its files, kept as PACKAGE/NAME.
BIOPYTHON = "usr/share/doc/python-biopython-doc/Tests/PDB/"
MUSTANG = "usr/share/doc/mustang-testdata/examples/pdbs/"
PACKAGES = {
    "python-biopython-doc": [BIOPYTHON + name for name in (
        "1A8O.pdb.gz", "1A8O.cif.gz", "1LCD.cif.gz", "4ZHL.cif.gz", "6WQA.cif.gz",
        "disordered.pdb", "ions.pdb", "1MOM_min.cif", "1SSU_mod.pdb")],
    "pymol-data": ["usr/share/pymol/test/dat/3al1.pdb", "usr/share/pymol/data/tut/1hpv.pdb",
                   "usr/share/pymol/data/demo/1tii.pdb"],
    "freesasa": ["usr/share/freesasa/test-data/" + name for name in ("1ubq.pdb", "1d3z.pdb", "1a0q.pdb")],
    "mustang-testdata": [MUSTANG + name for name in ("1ard.pdb", "1sp2.pdb", "5znf.pdb", "1zfd.pdb")],
}
# What each file yields at the defaults but for at most one chain break: the
# chains kept, and the chains dropped by the kind of their reason.
EXPECTED = {
    # The same entry as a gzipped mmCIF file and as a PDB file: the chain once.
    "python-biopython-doc/1A8O.cif.gz": ({"1a8oA"}, {}),
    "python-biopython-doc/1A8O.pdb.gz": (set(), {"A": "duplicate"}),
    "python-biopython-doc/1LCD.cif.gz": ({"1lcdA"}, {"B": "nucleic acid", "C": "nucleic acid"}),
    "python-biopython-doc/4ZHL.cif.gz": ({"4zhlU"}, {"P": "too short"}),
    # No entry name in the file: the file's name stands in.
    "python-biopython-doc/6WQA.cif.gz": ({"6WQAA"}, {}),
    "python-biopython-doc/disordered.pdb": (set(), {"A": "too short"}),
    "python-biopython-doc/ions.pdb": (set(), {"A": "ligands only"}),
    "python-biopython-doc/1MOM_min.cif": (set(), {"-": "no atoms"}),
    "python-biopython-doc/1SSU_mod.pdb": (set(), {"A": "no backbone", "B": "no backbone"}),
    "pymol-data/3al1.pdb": (set(), {"A": "too short", "B": "too short", "_": "ligands only"}),
    "pymol-data/1hpv.pdb": ({"1hpvA"}, {"B": "identical", "_": "ligands only"}),
    "pymol-data/1tii.pdb": ({"1tiiA", "1tiiC", "1tiiD"},
                            {"E": "identical", "F": "identical", "G": "identical", "H": "identical"}),
    "freesasa/1ubq.pdb": (set(), {"A": "identical"}),
    "freesasa/1d3z.pdb": ({"1d3zA"}, {}),
    "freesasa/1a0q.pdb": ({"1a0qL"}, {"H": "breaks"}),
    "mustang-testdata/1ard.pdb": (set(), {"D": "too short"}),
    "mustang-testdata/1sp2.pdb": ({"1sp2M"}, {}),
    "mustang-testdata/5znf.pdb": ({"5znfH"}, {}),
    "mustang-testdata/1zfd.pdb": ({"1zfdN"}, {}),
}
# Chains of the example data made from the same structures: their labels must be
# the same.
EXAMPLE_CHAINS = ["1a8oA", "1hpvA", "1tiiA", "1tiiC", "1tiiD", "1d3zA", "1a0qL"]


def fetch_structures():
    """The structure files, downloaded once into the build directory."""
    home = os.path.join(support.BUILD, "test-structures")
    if os.path.isdir(home):
        return home
    work = tempfile.mkdtemp(prefix="quorin-structures.", dir=support.BUILD)
    try:
        for package, paths in PACKAGES.items():
            subprocess.run(["apt-get", "download", package], cwd=work, check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            deb = glob.glob(os.path.join(work, package + "_*.deb"))[0]
            root = os.path.join(work, "root")
            subprocess.run(["dpkg", "-x", deb, root], check=True)
            os.makedirs(os.path.join(work, "structures", package))
            for path in paths:
                shutil.copy(os.path.join(root, path),
                            os.path.join(work, "structures", package, os.path.basename(path)))
            shutil.rmtree(root)
        os.rename(os.path.join(work, "structures"), home)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return home


def chain(identifier, length=50, breaks=0, sequence=None, source="a.pdb", name="A"):
    sequence = sequence or ("ACDEFGHIKLMNPQRSTVWY" * 200)[:length]
    return Chain(identifier, source, identifier[:4], name, sequence, "1" * len(sequence), breaks)


class Filters(unittest.TestCase):
    def test_each_filter_and_its_edges(self):
        limits = filters.Limits(min_length=30, max_length=100, max_breaks=2)
        cases = [
            # chain, kept, the kind of the reason otherwise
            (chain("1aaaA", length=30), True, None),
            (chain("1aaaA", length=29), False, "too short"),
            (chain("1aaaA", length=100), True, None),
            (chain("1aaaA", length=101), False, "too long"),
            (chain("1aaaA", breaks=2), True, None),
            (chain("1aaaA", breaks=3), False, "breaks"),
            (chain("a_very_long_file_nameA"), False, "identifier"),
            (chain("bin"), False, "identifier"),
        ]
        for candidate, kept, kind in cases:
            with self.subTest(identifier=candidate.identifier, length=len(candidate.sequence),
                              breaks=candidate.breaks):
                selected, drops = filters.select([candidate], limits)
                self.assertEqual(bool(selected), kept)
                self.assertEqual([d.kind for d in drops], [] if kept else [kind])

    def test_one_of_each_identifier_and_sequence_whatever_the_order(self):
        limits = filters.Limits(min_length=30, max_length=1000, max_breaks=4)
        cases = [
            # the same identifier twice: the longer copy wins
            ([chain("1aaaA", length=40, source="b.pdb"), chain("1aaaA", length=60, source="a.pdb")],
             ["1aaaA"], {"b.pdb": "duplicate"}),
            # the same sequence: fewer breaks, then the earlier identifier
            ([chain("2bbbA", breaks=1, source="b.pdb"), chain("3cccA", source="c.pdb")],
             ["3cccA"], {"b.pdb": "identical"}),
            ([chain("3cccA", source="c.pdb"), chain("2bbbA", source="b.pdb")],
             ["2bbbA"], {"c.pdb": "identical"}),
            # a copy that fails a filter does not shadow one that passes
            ([chain("1aaaA", length=40, breaks=9, source="a.pdb"),
              chain("2bbbA", length=40, source="b.pdb")], ["2bbbA"], {"a.pdb": "breaks"}),
        ]
        for candidates, kept, dropped in cases:
            for order in (candidates, candidates[::-1]):
                with self.subTest(kept=kept, first=order[0].source):
                    selected, drops = filters.select(order, limits)
                    self.assertEqual([c.identifier for c in selected], kept)
                    self.assertEqual({d.source: d.kind for d in drops}, dropped)

    def test_limits_are_checked(self):
        for limits, problem in [((30, 1000, 4), None), ((30, 3999, 0), None),
                                ((30, 4000, 4), "3999"), ((50, 40, 4), "minimum"),
                                ((0, 40, 4), "1 <="), ((30, 1000, -1), "breaks")]:
            with self.subTest(limits=limits):
                found = filters.limits_problem(filters.Limits(*limits))
                if problem is None:
                    self.assertIsNone(found)
                else:
                    self.assertIn(problem, found)


class Split(unittest.TestCase):
    def test_related_pairs_by_evalue_or_identity_with_a_margin(self):
        hits = [related.Hit("a", "a", 1e-50, 1.0),      # itself: never a pair
                related.Hit("a", "b", 0.01, 0.1),       # E-value at ten times the rule's
                related.Hit("a", "c", 0.011, 0.299),    # neither
                related.Hit("a", "d", 5, 0.3)]          # identity at the limit
        settings = related.Relatedness(max_evalue=1e-3, min_identity=0.3)
        self.assertEqual(related.related_pairs(hits, settings), {("a", "b"), ("a", "d")})

    @support.require("mmseqs", "blastp")
    def test_relatives_one_search_misses_are_related(self):
        # Two class III nucleotidyl cyclases (PDB 1FX2 chain A, 1CS4 chain B, as the
        # builder reads them from Debian's emboss-test): blastp aligns them at
        # E = 0.001, mmseqs2 reports no alignment at all.
        sequences, name = {}, None
        with open(os.path.join(support.FIXTURES, "relatives", "1fx2A_1cs4B.fasta")) as handle:
            for line in handle.read().splitlines():
                if line.startswith(">"):
                    name = line[1:]
                    sequences[name] = ""
                else:
                    sequences[name] += line
        work = tempfile.mkdtemp(prefix="quorin-relatives.")
        self.addCleanup(shutil.rmtree, work)
        independent = subprocess.run(
            ["blastp", "-query", os.path.join(support.FIXTURES, "relatives", "1fx2A_1cs4B.fasta"),
             "-subject", os.path.join(support.FIXTURES, "relatives", "1fx2A_1cs4B.fasta"),
             "-outfmt", "6 qseqid sseqid evalue"], stdout=subprocess.PIPE, text=True, check=True).stdout
        self.assertTrue(any(line.split("\t")[:2] == ["1cs4B", "1fx2A"] and float(line.split("\t")[2]) <= 1e-3
                            for line in independent.splitlines()), independent)
        settings = related.Relatedness()
        hits = related.search(sequences, work, settings) + related.pairwise_search(sequences, work, settings)
        self.assertEqual(related.clusters(sorted(sequences), related.related_pairs(hits, settings)),
                         {"1cs4B": "1cs4B", "1fx2A": "1cs4B"})

    def test_clusters_are_connected_components(self):
        cases = [
            ("abcde", [], {x: x for x in "abcde"}),
            ("abcde", [("b", "a"), ("c", "d")], dict(a="a", b="a", c="c", d="c", e="e")),
            # e and a related only through d and b
            ("abcde", [("e", "d"), ("d", "b"), ("b", "a")], dict(a="a", b="a", c="c", d="a", e="a")),
        ]
        for identifiers, pairs, expected in cases:
            with self.subTest(pairs=pairs):
                self.assertEqual(related.clusters(list(identifiers), pairs), expected)

    def test_the_split_moves_whole_clusters(self):
        cluster_of = {"c%02d%s" % (n, x): "c%02d" % n for n in range(30) for x in "ab"[:1 + n % 2]}
        for fraction, seed in [(0.2, 1), (0.2, 2), (0.5, 1), (0.0, 1), (1.0, 1)]:
            with self.subTest(fraction=fraction, seed=seed):
                test = related.test_chains(cluster_of, fraction, seed)
                self.assertEqual(test, related.test_chains(dict(reversed(cluster_of.items())),
                                                           fraction, seed))
                self.assertLessEqual(len(test), round(fraction * len(cluster_of)))
                self.assertGreaterEqual(len(test), round(fraction * len(cluster_of)) - 1)
                for identifier, cluster in cluster_of.items():
                    same = [i for i, c in cluster_of.items() if c == cluster]
                    self.assertEqual({i in test for i in same}, {identifier in test})
        self.assertNotEqual(related.test_chains(cluster_of, 0.2, 1), related.test_chains(cluster_of, 0.2, 2))

    @support.require("mmseqs")
    def test_identity_counts_over_the_shorter_chain(self):
        # 22 residues of a 120-residue chain, then 18 others: more than half of the
        # shorter chain is identical, a fifth of the longer.
        longer = support.CAPSID + support.HEADPIECE + support.CAPSID[:14]
        shorter = longer[30:52] + "W" * 18
        work = tempfile.mkdtemp(prefix="quorin-mmseqs.")
        self.addCleanup(shutil.rmtree, work)
        for min_identity, related_expected in [(0.3, True), (0.9, False)]:
            with self.subTest(min_identity=min_identity):
                # An E-value no alignment reaches: identity alone relates them.
                settings = related.Relatedness(max_evalue=1e-101, min_identity=min_identity)
                hits = related.search({"long": longer, "short": shorter}, work, settings)
                pairs = related.related_pairs(hits, settings)
                self.assertEqual(("short", "long") in pairs or ("long", "short") in pairs,
                                 related_expected)


def backbone_step(c_to_n, ca_to_ca):
    """Two residues whose C and N, and whose alpha carbons, lie so far apart."""
    first, second = structure.Residue(("1", ""), "ALA"), structure.Residue(("2", ""), "ALA")
    first.atoms = {"CA": structure.Atom("CA", 0, 0, 0, "C"), "C": structure.Atom("C", 1.0, 0, 0, "C")}
    second.atoms = {"N": structure.Atom("N", 1.0 + c_to_n, 0, 0, "N"),
                    "CA": structure.Atom("CA", ca_to_ca, 0, 0, "C")}
    return [first, second]


class Breaks(unittest.TestCase):
    def test_a_step_no_peptide_bond_can_make_is_a_break(self):
        for c_to_n, ca_to_ca, breaks in [(1.33, 3.8, 0), (2.5, 3.8, 0), (2.6, 3.8, 1),
                                         (1.33, 4.5, 0), (1.33, 4.6, 1), (9.0, 20.0, 1)]:
            with self.subTest(c_to_n=c_to_n, ca_to_ca=ca_to_ca):
                self.assertEqual(chains.breaks_of(backbone_step(c_to_n, ca_to_ca)), breaks)


@support.require("mkdssp")
class DamagedStructures(support.TempDirTest):
    """Each damaged file beside a good one: the good chains come out, the damaged
    file or chain is dropped with the fault named."""

    def test_each_fault_is_named(self):
        edit = structure_edits.atom_lines_edited
        columns = structure_edits.columns
        files = {
            "good.pdb": edit(lambda line: line),
            "x_far.pdb": edit(lambda line: columns(line, 30, "%8s" % "1e+30")),
            "xz_far.pdb": edit(lambda line: columns(columns(line, 30, "%8s" % "1e+39"), 46, "99999999")),
            "x_nan.pdb": edit(lambda line: columns(line, 30, "%8s" % "nan")),
            # Beyond what the columns of DSSP's input hold, in a file that has no columns.
            "b_far.cif": None,
            "numbers.pdb": edit(lambda line: columns(line, 22, "****")),
            "empty.pdb": "",
            "no_atoms.cif": "data_1abc\n_cell.length_a 10.0\n",
        }
        for name, text in files.items():
            if text is not None:
                support.write(self.path(name), text)
        support.write(self.path("b_far.cif"),
                      structure_edits.mmcif_version({"A": "A", "B": "B"}, far_chain="B"))
        with open(self.path("random.pdb"), "wb") as handle:
            handle.write(random.Random(1).randbytes(4000))
        os.mkfifo(self.path("fifo.pdb"))
        os.mkdir(self.path("folder.pdb"))
        expected = {
            "good.pdb": ({"1hpvA", "1hpvB"}, {}),
            "x_far.pdb": (set(), {"A": "coordinates", "B": "coordinates"}),
            "xz_far.pdb": (set(), {"A": "coordinates", "B": "coordinates"}),
            "x_nan.pdb": (set(), {"A": "coordinates", "B": "coordinates"}),
            "b_far.cif": ({"1hpvA"}, {"B": "coordinates"}),
            "numbers.pdb": (set(), {"-": "unreadable"}),
            "empty.pdb": (set(), {"-": "no atoms"}),
            "no_atoms.cif": (set(), {"-": "no atoms"}),
            "random.pdb": (set(), {"-": "unreadable"}),
            "fifo.pdb": (set(), {"-": "not a regular file"}),
            "folder.pdb": (set(), {"-": "not a regular file"}),
        }
        self.assertEqual(chains.structure_files(self.work), sorted(expected))
        for name, (kept, dropped) in expected.items():
            with self.subTest(name):
                found, drops = chains.read_chains(self.path(name), name)
                self.assertEqual({c.identifier for c in found}, kept)
                self.assertEqual({d.chain: d.kind for d in drops}, dropped, [d.reason for d in drops])


@support.require("mkdssp")
class Simulations(support.TempDirTest):
    def test_simulation_names_and_segments_read_as_the_protein(self):
        crystal = chains.read_chains(structure_edits.HPV, "1hpv.pdb.gz")[0]
        path = support.write(self.path("hiv1_protease_charmm_run3.pdb"), structure_edits.simulation_version())
        found, drops = chains.read_chains(path, "hiv1_protease_charmm_run3.pdb", "hpv_md3")
        self.assertEqual(drops, [])
        self.assertEqual([c.identifier for c in found], ["hpv_md3PROA", "hpv_md3PROB"])
        for simulated, read in zip(found, crystal):
            with self.subTest(simulated.identifier):
                self.assertEqual((simulated.sequence, simulated.codes, simulated.breaks),
                                 (read.sequence, read.codes, read.breaks))
        # Without a name of the user's the file's name stands in, too long to be used.
        found, _ = chains.read_chains(path, "hiv1_protease_charmm_run3.pdb")
        selected, dropped = filters.select(found, filters.Limits())
        self.assertEqual(([c.identifier for c in selected], {d.kind for d in dropped}), ([], {"identifier"}))

    def test_a_residue_of_another_name_is_a_hole_counted_as_a_break(self):
        lines = structure_edits.fixture_lines()

        def rename(line):
            return structure_edits.columns(line, 17, "XYZ") if line[21:26] == "A  50" else line

        path = support.write(self.path("hole.pdb"), structure_edits.atom_lines_edited(rename, lines))
        found = {c.name: c for c in chains.read_chains(path, "hole.pdb")[0]}
        self.assertEqual((len(found["A"].sequence), found["A"].breaks), (98, 1))
        self.assertEqual((len(found["B"].sequence), found["B"].breaks), (99, 0))

    def test_one_segment_id_alone_does_not_name_the_chain(self):
        # Old files write the entry's name where segment ids stand.
        blank = structure_edits.atom_lines_edited(lambda line: structure_edits.columns(line, 21, " "))
        model = structure.read_structure(support.write(self.path("blank.pdb"), blank)).model
        self.assertEqual(list(model), [""])

    def test_entry_names_given_on_the_command_line(self):
        for text, parsed in [("a/b.pdb=md1", ("a/b.pdb", "md1")), ("x=y=z", ("x=y", "z")),
                             ("b.pdb", None), ("=md1", None), ("b.pdb=", None), ("b.pdb=m d", None),
                             ("b.pdb=.md", None)]:
            with self.subTest(text):
                if parsed is None:
                    self.assertRaises(Exception, command.entry_name, text)
                else:
                    self.assertEqual(command.entry_name(text), parsed)


@support.require("psiblast")
class ProteinDirectories(support.TempDirTest):
    def setUp(self):
        super().setUp()
        self.chain = chain("9zzzA", sequence=support.HEADPIECE)
        # psiblast fails on it: a chain that is made again says so.
        self.settings = search.Settings(self.path("no-such-db"), 1, 1e-3, 1)
        self.stamp = self.path("made", "9zzzA.json")

    def make(self, codes=None):
        return protein.make(self.chain.identifier, self.chain.sequence, codes or self.chain.codes,
                            self.settings, self.work, self.stamp)

    def test_a_failing_profile_leaves_no_directory(self):
        reason = self.make()
        self.assertTrue(reason.startswith("profile: psiblast failed"), reason)
        self.assertFalse(os.path.exists(self.path("9zzzA")))
        self.assertEqual(glob.glob(self.path(".quorin-dataset-*")), [])

    def test_a_complete_directory_of_the_same_chain_is_never_made_again(self):
        # What a run killed after the directory's rename, before the workflow
        # noted the job done, leaves: the directory and the stamp written before it.
        os.mkdir(self.path("9zzzA"))
        for name in SIX_FILES:
            support.write(self.path("9zzzA", name), name)
        os.mkdir(self.path("made"))
        support.write(self.stamp,
                      protein.stamp_of("9zzzA", self.chain.sequence, self.chain.codes, self.settings))
        inode = os.stat(self.path("9zzzA")).st_ino
        self.assertIsNone(self.make())
        self.assertEqual(os.stat(self.path("9zzzA")).st_ino, inode)
        # Other labels, or a file short: made anew (and here failing).
        self.assertTrue(self.make(codes="2" * len(self.chain.sequence)).startswith("profile:"))
        os.remove(self.path("9zzzA", "mtx"))
        self.assertTrue(self.make().startswith("profile:"))


@support.require("mkdssp", "mmseqs", "psiblast", "makeblastdb", "blastp", "snakemake")
class Refusals(support.TempDirTest):
    def dataset(self, structures, *options):
        return support.run(DATASET + ["--db", self.path("no-such-db"), *options, structures, self.path("out")])

    def test_a_folder_without_structure_files_is_refused_at_once(self):
        os.makedirs(self.path("empty"))
        os.makedirs(self.path("notes", "more"))
        support.write(self.path("notes", "more", "readme.txt"), "no structures here\n")
        os.makedirs(self.path("one"))
        support.write(self.path("one", "a.pdb"), "")
        cases = [("empty", [], "no structure files under %s" % self.path("empty")),
                 ("notes", [], "no structure files under %s" % self.path("notes")),
                 ("one", ["--entry", "b.pdb=x1"], "--entry names b.pdb, which is no structure file")]
        for folder, options, message in cases:
            with self.subTest(folder):
                status, _, stderr = self.dataset(self.path(folder), *options)
                self.assertEqual(status, 1, stderr)
                self.assertIn(message, stderr)
                self.assertFalse(os.path.exists(self.path("out")))

    def test_a_run_that_keeps_no_chain_fails_and_writes_no_lists(self):
        os.mkdir(self.path("in"))
        support.write(self.path("in", "empty.pdb"), "")
        support.write(self.path("in", "words.cif"), "not a structure\n")
        database = support.make_database(self.work, "db", [("capsid", support.CAPSID)])
        status, stdout, stderr = support.run(DATASET + ["--db", database, "--cores", "1", self.path("in"),
                                              self.path("out")])
        self.assertEqual(status, 1, stderr[-2000:])
        self.assertIn("no chain kept", stderr)
        self.assertIn("kept                  0", stdout)
        self.assertEqual(sorted(row["source"] for row in formats.read_tsv(self.path("out", "dropped.tsv"))),
                         ["empty.pdb", "words.cif"])
        for name in (tables.TRAIN_LIST, tables.TEST_LIST, "proteins.txt"):
            self.assertFalse(os.path.exists(self.path("out", name)), name)


@unittest.skipIf(shutil.which("apt-get") is None, "no apt-get to fetch the structures")
class RealStructures(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.structures = fetch_structures()

    def test_alternate_positions_keep_the_first(self):
        for name in ("python-biopython-doc/disordered.pdb", "pymol-data/3al1.pdb"):
            with self.subTest(name):
                path = os.path.join(self.structures, name)
                model = structure.read_model(path)
                with open(path) as handle:
                    records = [line for line in handle if line.startswith("ATOM")]
                residues = {(line[21], line[22:27]) for line in records}
                self.assertEqual(sum(len(r) for r in model.values()), len(residues))
                for residue in (r for rs in model.values() for r in rs):
                    first = next(line for line in records if line[17:20] == residue.name
                                 and line[22:27].strip() == "".join(residue.key)
                                 and line[12:16].strip() == "CA")
                    self.assertAlmostEqual(residue.atoms["CA"].x, float(first[30:38]))

    @support.require("mkdssp")
    def test_labels_of_the_whole_model_equal_those_of_the_examples(self):
        found = {}
        for name in ("python-biopython-doc/1A8O.pdb.gz", "pymol-data/1hpv.pdb", "pymol-data/1tii.pdb",
                     "freesasa/1d3z.pdb", "freesasa/1a0q.pdb"):
            for item in chains.read_chains(os.path.join(self.structures, name), name)[0]:
                found[item.identifier] = formats.secdat_text(item.sequence, item.codes)
        for identifier in EXAMPLE_CHAINS:
            with self.subTest(identifier):
                with open(os.path.join(support.DATA, identifier, "sec.dat")) as handle:
                    self.assertEqual(found[identifier], handle.read())

    def test_a_failing_dssp_drops_the_chains_of_its_file(self):
        empty = tempfile.mkdtemp(prefix="quorin-nopath.")
        self.addCleanup(shutil.rmtree, empty)
        path = os.environ["PATH"]
        os.environ["PATH"] = empty
        try:
            found, drops = chains.read_chains(os.path.join(self.structures, "pymol-data/1hpv.pdb"), "1hpv")
        finally:
            os.environ["PATH"] = path
        self.assertEqual(found, [])
        self.assertEqual(sorted((d.chain, d.kind) for d in drops),
                         [("A", "labels"), ("B", "labels"), ("_", "ligands only")])


@support.require("mkdssp", "mmseqs", "psiblast", "makeblastdb", "blastp", "snakemake", "apt-get")
class Dataset(unittest.TestCase):
    """One run over the real structures, killed while it makes profiles and then
    started again: its data directory is what the other tests look at."""

    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="quorin-dataset-test.")
        cls.structures = fetch_structures()
        cls.db = support.make_database(cls.work, "db", [("capsid", support.CAPSID)]
                                       + sorted(support.OTHERS.items()))
        cls.out = os.path.join(cls.work, "out")
        cls.command = DATASET + ["--db", cls.db, "--cores", "2", "--max-breaks", "1",
                       cls.structures, cls.out]
        cls.killed = cls.run_until_first_protein()
        cls.before = {name: os.stat(os.path.join(cls.out, name)).st_ino for name in cls.killed["whole"]}
        cls.status, cls.stdout, cls.stderr = support.run(cls.command)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    @classmethod
    def run_until_first_protein(cls):
        """Kills the whole run as soon as one chain's profile is done; what it left."""
        statuses = os.path.join(cls.out, ".work", "status")
        with open(os.path.join(cls.work, "killed.log"), "w") as log:
            process = subprocess.Popen(cls.command, stdout=log, stderr=log, start_new_session=True)
            while process.poll() is None and not glob.glob(os.path.join(statuses, "*.json")):
                time.sleep(0.05)
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()
        directories = [name for name in os.listdir(cls.out) if os.path.isdir(os.path.join(cls.out, name))
                       and name not in ("bin", ".work") and not name.startswith(".")]
        whole = [name for name in directories
                 if all(os.path.isfile(os.path.join(cls.out, name, f)) for f in SIX_FILES)]
        return {"directories": directories, "whole": whole,
                "statuses": len(glob.glob(os.path.join(statuses, "*.json")))}

    def lines(self, *parts):
        with open(os.path.join(self.out, *parts)) as handle:
            return handle.read().splitlines()

    def test_the_run_ends_well_and_says_what_it_did(self):
        self.assertEqual(self.status, 0, self.stderr[-3000:])
        self.assertIn("structure files       19 (1 without a chain", self.stdout)
        self.assertIn("time per step", self.stdout)

    def test_chains_kept_and_dropped_with_their_reasons(self):
        kept = {row["id"]: row for row in formats.read_tsv(os.path.join(self.out, "chains.tsv"))}
        dropped = {}
        for row in formats.read_tsv(os.path.join(self.out, "dropped.tsv")):
            dropped.setdefault(row["source"], {})[row["chain"]] = row["reason"].split(":")[0]
        for source, (ids, drops) in EXPECTED.items():
            with self.subTest(source):
                self.assertEqual({i for i, row in kept.items() if row["source"] == source}, ids)
                self.assertEqual(dropped.get(source, {}), drops)
        self.assertEqual(set(dropped) - set(EXPECTED), set())
        listed = self.lines("bin", "list_train5527") + self.lines("bin", "list_test625")
        self.assertEqual(sorted(listed), sorted(kept))
        for identifier, row in kept.items():
            with self.subTest(identifier):
                observed = formats.read_secdat(os.path.join(self.out, identifier, "sec.dat"))
                self.assertEqual(int(row["length"]), len(observed.letters))
                self.assertEqual("".join(observed.letters),
                                 formats.read_residue_letters(os.path.join(self.out, identifier, "freqccwG")))
                self.assertAlmostEqual(sum(float(row[c]) for c in "HEC"), 1.0, delta=0.002)

    def test_no_test_chain_has_a_relative_among_the_training_chains(self):
        def fasta(list_name):
            records = [(i, "".join(formats.read_secdat(os.path.join(self.out, i, "sec.dat")).letters))
                       for i in self.lines("bin", list_name)]
            return support.fasta(os.path.join(self.work, list_name + ".fasta"), records)

        train, test = fasta("list_train5527"), fasta("list_test625")
        self.assertGreater(os.path.getsize(test), 0)
        # Another program than the one that made the clusters, with the same rule.
        hits = subprocess.run(["blastp", "-query", test, "-subject", train, "-evalue", "10",
                               "-outfmt", "6 qseqid sseqid evalue nident qlen slen"],
                              stdout=subprocess.PIPE, text=True, check=True).stdout
        for line in hits.splitlines():
            query, subject, evalue, identical, qlen, slen = line.split("\t")
            self.assertFalse(float(evalue) <= 1e-3 or int(identical) >= 0.3 * min(int(qlen), int(slen)),
                             "test chain %s is related to training chain %s: %s" % (query, subject, line))

    def test_the_protein_list_groups_by_cluster(self):
        cluster = {row["id"]: row["cluster"] for row in formats.read_tsv(os.path.join(self.out, "chains.tsv"))}
        listed = formats.read_protein_list(os.path.join(self.out, "proteins.txt"))
        self.assertEqual({os.path.basename(p.directory): p.group for p in listed}, cluster)
        self.assertTrue(all(os.path.isdir(p.directory) for p in listed))

    def test_a_killed_run_continues_where_it_stopped(self):
        self.assertGreater(self.killed["statuses"], 0)
        # Directories appear whole or not at all, also when the run is killed.
        self.assertEqual(sorted(self.killed["directories"]), sorted(self.killed["whole"]))
        for name, inode in self.before.items():
            with self.subTest(name):
                self.assertEqual(os.stat(os.path.join(self.out, name)).st_ino, inode)
        self.assertEqual(glob.glob(os.path.join(self.out, ".quorin-dataset-*")), [])
        # Once complete, a further run has nothing left to do.
        status, stdout, stderr = support.run(self.command)
        self.assertEqual(status, 0, stderr[-2000:])
        with open(os.path.join(self.out, "snakemake.log")) as handle:
            self.assertIn("Nothing to be done", handle.read())

    def test_two_epochs_of_training_read_every_protein(self):
        program = os.path.join(support.BUILD, "quorin3")
        if not os.path.isfile(program):
            self.skipTest("quorin3 is not built in %s" % support.BUILD)
        run = os.path.join(self.work, "run")
        for directory in ("test_rst$O$", "WGT$O$"):
            os.makedirs(os.path.join(run, directory), exist_ok=True)
        environment = dict(os.environ, QUORIN_DATA_ROOT=self.out + "/", QUORIN_TRAIN_OUT_ROOT=run + "/",
                           QUORIN_NEPOCH="2")
        status, stdout, stderr = support.run([program, "train", "t"], env=environment)
        self.assertEqual(status, 0, stderr)
        self.assertNotIn("cannot open", stdout)
        train, test = self.lines("bin", "list_train5527"), self.lines("bin", "list_test625")
        self.assertIn("Repeat2: %d proteins" % len(train), stdout)
        with open(os.path.join(run, "test_rst$O$", "t2")) as handle:
            self.assertTrue(handle.read().rstrip().endswith("(%d)" % len(test)))


if __name__ == "__main__":
    unittest.main()
