"""quorin-predict: sequences to tables, formats and pictures, the same bytes as the
separate tools; bad records, failures and a rerun after an interruption."""

import os
import shutil
import signal
import stat
import subprocess
import tempfile
import time
import unittest

import support

PREDICT = support.tool("quorin-predict")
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
        return support.run(PREDICT + ["--db", self.database, "--jobs", "2"] + list(options) + [fasta, outdir],
                           env=env)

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
        rows = read_summary(self.path("out"))
        self.assertEqual([(r["identifier"], r["program"], r["status"]) for r in rows],
                         [(c, p, "done") for c in CHAINS for p in ("quorin3", "quorin6")])
        for row in rows:
            self.assertAlmostEqual(sum(float(row[c]) for c in "HEC"), 1.0, delta=0.002)
            self.assertTrue(0.0 <= float(row["confidence"]) <= 9.0)
        self.assertEqual(leftovers(self.path("out")), [])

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
                                         ("long", "MKV" * 1400), ("short", "MKVLL")]
        fasta = support.fasta(self.path("in.fasta"), records)
        status, _, stderr = self.predict(fasta, self.path("out"),
                                         env=dict(os.environ, PATH=fake + os.pathsep + os.environ["PATH"]))
        self.assertEqual(status, 1)
        self.assertIn("broken: psiblast failed (status 3): out of memory", stderr)
        with open(self.path("out", "rejected.tsv")) as handle:
            self.assertEqual(handle.read().splitlines(), [
                "identifier\tline\treason",
                "dna\t5\tnot a protein sequence: only the letters ACGT, a nucleotide sequence",
                "long\t9\t4200 residues; quorin3 and quorin6 read at most 3999"])
        rows = {row["identifier"]: row for row in read_summary(self.path("out"))}
        self.assertEqual({name: row["status"] for name, row in rows.items()},
                         {"1viiA": "done", "1ejgA": "done", "dna": "rejected", "broken": "failed",
                          "long": "rejected", "short": "failed"})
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
        command = PREDICT + ["--db", self.database, "--jobs", "1", fasta, out]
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
        command = PREDICT + ["--db", self.database, "--jobs", "1", fasta, out]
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

    def test_weights_of_two_programs_need_their_names(self):
        fasta = support.fasta(self.path("in.fasta"), chain_records()[:1])
        status, _, stderr = self.predict(fasta, self.path("out"), "--program", "both", "--weights", "w.wgt")
        self.assertEqual(status, 1)
        self.assertIn("give --weights quorin3=FILE,quorin6=FILE", stderr)


if __name__ == "__main__":
    unittest.main()
