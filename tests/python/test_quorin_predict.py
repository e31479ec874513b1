"""quorin-predict: sequences to tables, formats and pictures, the same bytes as the
separate tools; the consensus of several tables and the record of the weights
that made them; bad records, failures and a rerun after an interruption or with
other weights."""

import hashlib
import json
import os
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time
import unittest

import support

sys.path.insert(0, support.PACKAGE)
from quorin import consensus, formats  # noqa: E402
from quorin.tool import ToolError  # noqa: E402

PREDICT = support.tool("quorin-predict")
EXAMPLE_MODEL = os.path.join(support.REPO, "examples", "weights")
CHAINS = ["1viiA", "1ejgA", "1a8oA", "2sdfA"]
PRODUCTS = ["table", "ss2", "horiz", "fasta", "png", "svg"]
PROFILE_FILES = ["pssm.txt", "mtx", "freqccw", "profw", "freqccwG"]
BUILT = all(os.access(os.path.join(support.BUILD, p), os.X_OK) for p in ("quorin3", "quorin6"))


def leftovers(directory):
    """What a run left half-made; the lock file stays by design (a lock the system
    drops when the run ends, however it ends)."""
    return [name for name in support.leftovers(directory) if name != ".quorin-predict-lock"]


def chain_records():
    # Headers as databases write them: the identifier is the first word.
    return [(chain + " example chain " + chain, support.example_sequence(chain)) for chain in CHAINS]


def sha256(path):
    with open(path, "rb") as handle:
        return hashlib.sha256(handle.read()).hexdigest()


def read_record(outdir, chain):
    with open(os.path.join(outdir, chain, chain + ".model.json")) as handle:
        return json.load(handle)


def table_text(*rows):
    """A prediction table of the residues ROWS: (letter, class, H, E, C)."""
    return "%5d        H      E      C\n" % len(rows) + "".join(
        "%4d %s %s %6.3f %6.3f %6.3f\n" % ((number,) + row) for number, row in enumerate(rows, 1))


class Consensus(support.TempDirTest):
    # (the scores H, E, C of one residue in each table, the consensus row's class and scores)
    CASES = [
        ([(0.2, 0.4, 0.1), (0.4, 0.2, 0.1)], ("H", 0.3, 0.3, 0.1)),          # a tie of H with E goes to H
        ([(0.1, 0.5, 0.5), (0.1, 0.3, 0.3)], ("E", 0.1, 0.4, 0.4)),          # of E with C to E
        # Ties in decimals that binary floating point adds up unequally (0.1 + 0.2 > 0.3).
        ([(0.3, 0.1, 0.0), (0.0, 0.2, 0.0)], ("H", 0.15, 0.15, 0.0)),
        ([(0.0, 0.3, 0.1), (0.0, 0.0, 0.2)], ("E", 0.0, 0.15, 0.15)),
        ([(0.001, 0.002, 0.003), (0.0, 0.001, 0.0)], ("E", 0.001, 0.002, 0.002)),  # halves round upwards
        ([(1.0, 0.0, 0.0), (0.0, 1.0, 0.0), (0.0, 0.0, 1.0)], ("H", 0.333, 0.333, 0.333)),
        ([(0.7, 0.2, 0.1), (0.1, 0.2, 0.7), (0.1, 0.1, 0.9)], ("C", 0.3, 0.167, 0.567)),
    ]

    def test_the_mean_of_every_table_and_the_programs_rule_for_ties(self):
        for scores, expected in self.CASES:
            with self.subTest(scores=scores):
                paths = [support.write(self.path("t%d" % n), table_text(("M", "C") + row, ("K", "H", 0.9, 0.0, 0.1)))
                         for n, row in enumerate(scores)]
                self.assertEqual(consensus.consensus_of(paths),
                                 table_text(("M",) + expected, ("K", "H", 0.9, 0.0, 0.1)))

    def test_tables_of_other_chains_are_refused_by_name(self):
        one = support.write(self.path("one"), table_text(("M", "C", 0.1, 0.2, 0.7)))
        for other in (table_text(("K", "C", 0.1, 0.2, 0.7)), table_text(*[("M", "C", 0.1, 0.2, 0.7)] * 2)):
            support.write(self.path("two"), other)
            with self.assertRaisesRegex(ToolError, "%s and %s are not tables of the same chain"
                                        % (one, self.path("two"))):
                consensus.consensus_of([one, self.path("two")])


def read_summary(outdir):
    with open(os.path.join(outdir, "summary.tsv")) as handle:
        rows = [line.split("\t") for line in handle.read().splitlines()]
    return [dict(zip(rows[0], row)) for row in rows[1:]]


@support.require("psiblast", "makeblastdb", "blastdbcmd", "gnuplot")
@unittest.skipUnless(BUILT, "quorin3 and quorin6 not built in %s" % support.BUILD)
class Predict(support.TempDirTest):
    @classmethod
    def setUpClass(cls):
        cls.shared = tempfile.mkdtemp(prefix="quorin-predict-test.")
        cls.database = support.make_database(
            cls.shared, "db", [(c, support.example_sequence(c)) for c in CHAINS] + sorted(support.OTHERS.items()))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.shared, True)

    def predict(self, fasta, outdir, *options, env=None):
        # The example model, whatever model a run takes by default: the tables are
        # compared with the programs run on the example weights.
        model = [] if "--model" in options else ["--model", EXAMPLE_MODEL]
        return support.run(PREDICT + ["--db", self.database, "--jobs", "2"] + model + list(options)
                           + [fasta, outdir], env=env)

    def test_results_equal_the_separate_tools_and_carry_the_identifiers(self):
        fasta = support.fasta(self.path("in.fasta"), chain_records())
        status, stdout, stderr = self.predict(fasta, self.path("out"), "--program", "both")
        self.assertEqual(status, 0, stderr)
        status, _, stderr = support.run(support.tool("quorin-profile") + ["--db", self.database,
                                         "--threads", "1", fasta, self.path("by-hand")])
        self.assertEqual(status, 0, stderr)
        for chain in CHAINS:
            ours, theirs = self.path("out", chain), self.path("by-hand", chain)
            for name in PROFILE_FILES:
                self.assertEqual(support.read_bytes(os.path.join(ours, name)),
                                 support.read_bytes(os.path.join(theirs, name)), "%s %s" % (chain, name))
            for program in ("quorin3", "quorin6"):
                with self.subTest(chain=chain, program=program):
                    table = os.path.join(ours, "%s.%s.table" % (chain, program))
                    self.assertEqual(support.read_bytes(table),
                                     support.predict_in(theirs, program, self.path("t-" + chain)))
                    for kind in ("ss2", "horiz", "fasta"):
                        status, converted, _ = support.run(support.tool("quorin-convert") + ["--to", kind, table])
                        self.assertEqual(status, 0)
                        with open(os.path.join(ours, "%s.%s.%s" % (chain, program, kind))) as handle:
                            self.assertEqual(handle.read(), converted)
                    with open(os.path.join(ours, "%s.%s.svg" % (chain, program))) as handle:
                        self.assertIn("%s: %d residues" % (chain, len(support.example_sequence(chain))),
                                      handle.read())
                    self.assertTrue(support.read_bytes(table[:-len("table")] + "png").startswith(b"\x89PNG"))
        hashes = {p: sha256(os.path.join(EXAMPLE_MODEL, p + ".wgt")) for p in ("quorin3", "quorin6")}
        for chain in CHAINS:
            self.check_consensus(self.path("out", chain), chain, hashes)
        rows = read_summary(self.path("out"))
        self.assertEqual([(r["identifier"], r["program"], r["status"], r["model"]) for r in rows],
                         [(c, p, "done", "weights") for c in CHAINS for p in ("quorin3", "quorin6", "consensus")])
        self.assertEqual({r["program"]: r["sha256"] for r in rows},
                         dict(hashes, consensus=hashes["quorin3"] + "+" + hashes["quorin6"]))
        for row in rows:
            self.assertAlmostEqual(sum(float(row[c]) for c in "HEC"), 1.0, delta=0.002)
            self.assertTrue(0.0 <= float(row["confidence"]) <= 9.0)
        self.assertEqual(leftovers(self.path("out")), [])

    def check_consensus(self, directory, chain, hashes):
        """The consensus of both programs' tables in DIRECTORY: each score their mean,
        the class by the programs' rule, its files as for a program's table, and
        the record naming the weights."""
        tables = [formats.read_table(os.path.join(directory, "%s.%s.table" % (chain, p)))
                  for p in ("quorin3", "quorin6")]
        mean = formats.read_table(os.path.join(directory, chain + ".consensus.table"))
        self.assertEqual(mean.letters, tables[0].letters)
        for number, (scores, three, six) in enumerate(zip(mean.scores, tables[0].scores, tables[1].scores), 1):
            for value, a, b in zip(scores, three, six):
                self.assertLessEqual(abs(value - (a + b) / 2), 0.0005 + 1e-9, "%s residue %d" % (chain, number))
            if len(set(scores)) == 3:
                self.assertEqual(mean.predicted[number - 1], "HEC"[scores.index(max(scores))])
        table = os.path.join(directory, chain + ".consensus.table")
        for kind in ("ss2", "horiz", "fasta"):
            _, converted, _ = support.run(support.tool("quorin-convert") + ["--to", kind, table])
            with open(os.path.join(directory, "%s.consensus.%s" % (chain, kind))) as handle:
                self.assertEqual(handle.read(), converted)
        with open(os.path.join(directory, chain + ".consensus.svg")) as handle:
            self.assertIn("consensus of quorin3 and quorin6, model weights", handle.read())
        with open(os.path.join(directory, chain + ".quorin6.svg")) as handle:
            self.assertIn("quorin6, model weights (quorin6.wgt, sha256 %s)" % hashes["quorin6"][:12], handle.read())
        self.assertEqual(read_record(os.path.dirname(directory), chain), {
            "model": "weights", "consensus": True, "consensus_of": ["quorin3", "quorin6"], "segments": 1,
            "weights": [{"program": p, "product": p, "file": p + ".wgt", "sha256": hashes[p], "model": "weights"}
                        for p in ("quorin3", "quorin6")]})

    def test_bad_records_are_rejected_failures_reported_the_others_finish(self):
        # "broken" passes the checks but psiblast fails on it: a stand-in psiblast
        # that refuses the one query and runs the real one for the others.
        fake = self.path("bin")
        os.mkdir(fake)
        script = support.write(os.path.join(fake, "psiblast"),
                               "#!/bin/sh\ngrep -q '>broken' query.fasta && { echo 'out of memory' >&2; exit 3; }\n"
                               "exec %s \"$@\"\n" % shutil.which("psiblast"))
        os.chmod(script, stat.S_IRWXU)
        records = chain_records()[:2] + [("dna", "ACGTACGTAACCGGTT"), ("broken", support.HEADPIECE),
                                         ("short", "MKVLL")]
        fasta = support.fasta(self.path("in.fasta"), records)
        status, _, stderr = self.predict(fasta, self.path("out"),
                                         env=dict(os.environ, PATH=fake + os.pathsep + os.environ["PATH"]))
        self.assertEqual(status, 1)
        self.assertIn("broken: psiblast failed (status 3): out of memory", stderr)
        with open(self.path("out", "rejected.tsv")) as handle:
            self.assertEqual(handle.read().splitlines(), [
                "identifier\tline\treason",
                "dna\t5\tnot a protein sequence: only the letters ACGT, a nucleotide sequence"])
        rows = {row["identifier"]: row for row in read_summary(self.path("out"))}
        self.assertEqual({name: row["status"] for name, row in rows.items()},
                         {"1viiA": "done", "1ejgA": "done", "dna": "rejected", "broken": "failed",
                          "short": "failed"})
        self.assertIn("out of memory", rows["broken"]["reason"])
        self.assertTrue(rows["short"]["reason"].startswith("too short or too repetitive for a profile: 5 residues"))
        with open(self.path("out", "summary.tsv")) as handle:
            self.assertNotIn(self.work, handle.read())
        for chain in CHAINS[:2]:
            for kind in PRODUCTS:
                self.assertTrue(os.path.isfile(self.path("out", chain, "%s.quorin3.%s" % (chain, kind))))
        self.assertFalse(os.path.exists(self.path("out", "broken")))
        self.assertEqual(leftovers(self.path("out")), [])

    def test_a_rerun_after_an_interruption_makes_only_what_is_missing(self):
        # A psiblast that notes each query, so the rerun's searches can be counted.
        fake = self.path("bin")
        os.mkdir(fake)
        log = self.path("searches.log")
        script = support.write(os.path.join(fake, "psiblast"),
                               "#!/bin/sh\nhead -1 query.fasta >> %s\nexec %s \"$@\"\n"
                               % (log, shutil.which("psiblast")))
        os.chmod(script, stat.S_IRWXU)
        env = dict(os.environ, PATH=fake + os.pathsep + os.environ["PATH"])
        fasta = support.fasta(self.path("in.fasta"), chain_records())
        out = self.path("out")
        command = PREDICT + ["--db", self.database, "--jobs", "1", "--model", EXAMPLE_MODEL, fasta, out]
        run = subprocess.Popen(command, stdout=subprocess.PIPE, text=True, env=env, start_new_session=True)
        first = run.stdout.readline()
        os.killpg(run.pid, signal.SIGKILL)
        run.wait()
        run.stdout.close()
        self.assertIn("residues, profile", first)
        unsearched = [c for c in CHAINS if not os.path.isfile(os.path.join(out, c, "freqccwG"))]
        self.assertTrue(unsearched)
        before = {c: os.stat(os.path.join(out, c, c + ".quorin3.table")).st_mtime_ns
                  for c in CHAINS if os.path.isfile(os.path.join(out, c, c + ".quorin3.table"))}
        self.assertTrue(before)
        os.unlink(log)

        status, _, stderr = self.predict(fasta, out, env=env)
        self.assertEqual(status, 0, stderr)
        with open(log) as handle:
            self.assertEqual(sorted(line.split()[0][1:] for line in handle), sorted(unsearched))
        for chain, stamp in before.items():
            self.assertEqual(os.stat(os.path.join(out, chain, chain + ".quorin3.table")).st_mtime_ns, stamp)
        for chain in CHAINS:
            for kind in PRODUCTS:
                self.assertTrue(os.path.isfile(os.path.join(out, chain, "%s.quorin3.%s" % (chain, kind))))
        self.assertEqual([row["status"] for row in read_summary(out)], ["done"] * len(CHAINS))
        self.assertEqual(leftovers(out), [])
        for chain in CHAINS:
            self.assertEqual(leftovers(os.path.join(out, chain)), [])

    def slow_psiblast(self, name, before):
        """A psiblast that, for the query NAME, notes that it started (the file
        'started') and runs the shell commands BEFORE; the real one otherwise."""
        fake = self.path("bin")
        os.mkdir(fake)
        script = support.write(os.path.join(fake, "psiblast"),
                               "#!/bin/sh\nif grep -q '>%s' query.fasta; then touch %s; %s; fi\nexec %s \"$@\"\n"
                               % (name, self.path("started"), before, shutil.which("psiblast")))
        os.chmod(script, stat.S_IRWXU)
        return dict(os.environ, PATH=fake + os.pathsep + os.environ["PATH"])

    def start(self, fasta, out, env):
        """quorin-predict in a process group of its own, as a terminal starts it."""
        command = PREDICT + ["--db", self.database, "--jobs", "1", "--model", EXAMPLE_MODEL, fasta, out]
        return subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env,
                                start_new_session=True)

    def wait_for_start(self, run):
        for _ in range(600):
            if os.path.exists(self.path("started")) or run.poll() is not None:
                break
            time.sleep(0.1)
        if not os.path.exists(self.path("started")):
            self.fail("the search never started: %s" % (run.communicate(),))

    def test_ctrl_c_ends_the_searches_writes_the_summary_and_a_rerun_continues(self):
        # The search of "slow" ignores Ctrl-C, so that only the run can end it.
        env = self.slow_psiblast("slow", "trap '' INT; exec sleep 600")
        chains = chain_records()
        fasta = support.fasta(self.path("in.fasta"), [chains[0], ("slow", support.CAPSID), chains[1]])
        out = self.path("out")
        run = self.start(fasta, out, env)
        self.wait_for_start(run)
        os.killpg(run.pid, signal.SIGINT)
        stdout, stderr = run.communicate(timeout=120)
        self.assertEqual(run.returncode, 130, stderr)
        self.assertNotIn("Traceback", stderr)
        self.assertIn("quorin-predict: stopped; 1 of 3 sequences done", stderr)
        # No program of the run lives on: one that was told to stop may still be
        # dying, and reaped by init, for a moment after the run ended; sleep 600 would not be.
        deadline = time.monotonic() + 5
        with self.assertRaises(ProcessLookupError):
            while time.monotonic() < deadline:
                os.killpg(run.pid, 0)
                time.sleep(0.05)
        self.assertEqual([(r["identifier"], r["status"]) for r in read_summary(out)],
                         [("1viiA", "done"), ("slow", "stopped"), ("1ejgA", "stopped")])
        self.assertEqual(sorted(os.listdir(out)), [".quorin-predict-lock", "1viiA", "rejected.tsv", "summary.tsv"])
        self.assertEqual(leftovers(os.path.join(out, "1viiA")), [])
        stamp = os.stat(os.path.join(out, "1viiA", "1viiA.quorin3.table")).st_mtime_ns

        status, stdout, stderr = self.predict(fasta, out)
        self.assertEqual(status, 0, stderr)
        self.assertIn("1 sequences finished before, 2 to run", stdout)
        self.assertEqual([r["status"] for r in read_summary(out)], ["done"] * 3)
        self.assertEqual(os.stat(os.path.join(out, "1viiA", "1viiA.quorin3.table")).st_mtime_ns, stamp)

    def test_a_second_run_on_the_same_outdir_is_refused(self):
        env = self.slow_psiblast("slow", "sleep 3")
        first = support.fasta(self.path("first.fasta"), [("slow", support.CAPSID)] + chain_records()[:2])
        second = support.fasta(self.path("second.fasta"), chain_records()[2:])
        out = self.path("out")
        run = self.start(first, out, env)
        self.wait_for_start(run)
        status, _, stderr = self.predict(second, out)
        self.assertEqual((status, stderr), (1, "quorin-predict: another quorin-predict is writing %s\n" % out))
        stdout, stderr = run.communicate(timeout=300)
        self.assertEqual(run.returncode, 0, stderr)
        self.assertEqual([r["status"] for r in read_summary(out)], ["done"] * 3)

    def test_the_summary_lists_every_sequence_of_the_outdir(self):
        chains = chain_records()
        out = self.path("out")
        status, _, stderr = self.predict(support.fasta(self.path("first.fasta"), chains[:2]), out)
        self.assertEqual(status, 0, stderr)
        # Another FASTA, another program for one of the earlier sequences, and an
        # earlier one left unfinished.
        os.unlink(os.path.join(out, "1ejgA", "1ejgA.quorin3.svg"))
        status, _, stderr = self.predict(support.fasta(self.path("second.fasta"), [chains[2], chains[0]]), out,
                                         "--program", "quorin6")
        self.assertEqual(status, 0, stderr)
        self.assertEqual([(r["identifier"], r["program"], r["status"]) for r in read_summary(out)], [
            ("1a8oA", "quorin6", "done"), ("1viiA", "quorin6", "done"),
            ("1ejgA", "quorin3", "unfinished"), ("1viiA", "quorin3", "done")])
        self.assertEqual(read_summary(out)[3]["length"], str(len(chains[0][1])))

    def test_tables_made_by_other_weights_are_predicted_again_from_the_same_profile(self):
        fasta = support.fasta(self.path("in.fasta"), chain_records()[:1])
        out, chain = self.path("out"), CHAINS[0]
        table = os.path.join(out, chain, chain + ".quorin3.table")
        example = os.path.join(EXAMPLE_MODEL, "quorin3.wgt")
        status, _, stderr = self.predict(fasta, out)
        self.assertEqual(status, 0, stderr)

        def profile():
            return [(s.st_ino, s.st_mtime_ns) for s in (os.stat(os.path.join(out, chain, name))
                                                          for name in PROFILE_FILES)]

        searched = profile()

        def rerun(*options, again):
            before = os.stat(table).st_mtime_ns
            status, stdout, stderr = self.predict(fasta, out, *options)
            self.assertEqual(status, 0, stderr)
            self.assertIn("%d sequences finished before, %d to run" % (1 - again, again), stdout)
            self.assertEqual(", 1 of them predicted again: other weights made their tables" in stdout, bool(again))
            self.assertEqual(os.stat(table).st_mtime_ns != before, bool(again))
            self.assertEqual(profile(), searched)
            return read_summary(out)

        # What the version before the record left: tables without one, and a
        # summary without the columns of the weights.
        os.unlink(os.path.join(out, chain, chain + ".model.json"))
        with open(os.path.join(out, "summary.tsv")) as handle:
            rows = [line.split("\t") for line in handle.read().splitlines()]
        support.write(os.path.join(out, "summary.tsv"), "".join("\t".join(row[:8] + row[10:]) + "\n" for row in rows))
        self.assertEqual(rerun(again=1)[0]["model"], "weights")
        # The weights' bytes decide, not their file's name.
        same = support.write(self.path("same.wgt"), support.read_bytes(example).decode())
        rerun("--weights", same, again=0)
        other = support.write(self.path("other.wgt"), "0.5\n" + support.read_bytes(example).decode().split("\n", 1)[1])
        rows = rerun("--weights", other, again=1)
        self.assertEqual([(r["program"], r["model"], r["sha256"]) for r in rows],
                         [("quorin3", "other.wgt", sha256(other))])
        self.assertEqual(read_record(out, chain)["weights"][0]["sha256"], sha256(other))
        # A further weight file of the program: its own table, and the consensus.
        status, _, stderr = self.predict(fasta, out, "--weights", "quorin3=%s,quorin3=%s" % (other, example))
        self.assertEqual(status, 0, stderr)
        self.assertEqual(profile(), searched)
        self.assertEqual([(r["program"], r["model"]) for r in read_summary(out)],
                         [("quorin3", "other.wgt"), ("quorin3-2", "weights"), ("consensus", "other.wgt+weights")])
        for name in ("quorin3-2", "consensus"):
            for kind in PRODUCTS:
                self.assertTrue(os.path.isfile(os.path.join(out, chain, "%s.%s.%s" % (chain, name, kind))))
        self.assertEqual(leftovers(os.path.join(out, chain)), [])

    def test_a_summary_quorin_did_not_write_is_kept(self):
        out = self.path("out")
        os.mkdir(out)
        mine = support.write(os.path.join(out, "summary.tsv"), "protein\tmy notes\n")
        status, _, stderr = self.predict(support.fasta(self.path("in.fasta"), chain_records()[:1]), out)
        self.assertEqual(status, 1)
        self.assertIn("%s was not written by quorin" % mine, stderr)
        with open(mine) as handle:
            self.assertEqual(handle.read(), "protein\tmy notes\n")
        self.assertEqual(sorted(os.listdir(out)), [".quorin-predict-lock", "summary.tsv"])

    def test_weights_that_cannot_be_used_are_named(self):
        fasta = support.fasta(self.path("in.fasta"), chain_records()[:1])
        os.mkdir(self.path("half"))
        support.write(self.path("half", "quorin3.wgt"), "0.1\n")
        for options, message in [
                (["--program", "both", "--weights", "w.wgt"], "give --weights quorin3=FILE,quorin6=FILE"),
                (["--weights", "quorin6=w.wgt"],
                 "expected PROGRAM=FILE with PROGRAM one of quorin3, found 'quorin6=w.wgt'"),
                (["--model", self.path("none")], "model %s is not a directory" % self.path("none")),
                (["--model", self.path("half"), "--program", "quorin6"],
                 "weights of quorin6: %s is not a file" % self.path("half", "quorin6.wgt"))]:
            with self.subTest(options=options):
                status, _, stderr = self.predict(fasta, self.path("out"), *options)
                self.assertEqual(status, 1)
                self.assertIn(message, stderr)
                self.assertFalse(os.path.exists(self.path("out")))


if __name__ == "__main__":
    unittest.main()
