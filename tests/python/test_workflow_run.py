"""quorin-workflow runs Snakemake quietly: a short training workflow on six of the
example chains, on a terminal and through a pipe, failing and with --verbose. One
epoch teaches quorin3 nothing: the run warns that its model is no better than
predicting the commonest class, at the end, in summary.txt and in MODEL.txt."""

import os
import re
import subprocess
import sys
import unittest

import support

sys.path.insert(0, os.path.join(support.REPO, "python"))
from quorin import workflow_run  # noqa: E402

WORKFLOW = os.path.join(support.REPO, "workflow", "quorin-workflow")
WARNING = "warning: quorin3: the best epoch of fold 1, 2, 3 is its run's last"
USELESS = re.compile(r"^warning: quorin3 is no better than predicting the commonest class at every residue: "
                     r"Q3 \d+\.\d\d against \d+\.\d\d pooled over all proteins, .*; it has learnt nothing useful: "
                     r"more epochs or more proteins may help$", re.M)
FAILING_PROGRAM = """#!/bin/sh
echo "epoch 1 of 1"
echo "quorin3: cannot read the weights" >&2
exit 3
"""
# quorin-cv-curve as its console script runs it, wherever the package is installed.
CV_CURVE = """#!%s
import sys
sys.path.insert(0, %r)
from quorin.plot.cv_curve import main
sys.exit(main())
"""


def on_terminal(command, env):
    """(status, output) of COMMAND with a pseudo-terminal as its standard output
    and error, as a person running it sees them."""
    leader, follower = os.openpty()
    process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=follower, stderr=follower,
                               env=env)
    os.close(follower)
    chunks = []
    while True:
        try:
            chunk = os.read(leader, 65536)
        except OSError:   # the terminal is gone with the last writer
            break
        if not chunk:
            break
        chunks.append(chunk)
    os.close(leader)
    return process.wait(), b"".join(chunks).decode()


@support.require("snakemake", "gnuplot")
@unittest.skipUnless(os.path.isfile(os.path.join(support.BUILD, "quorin3"))
                     and os.path.isfile(os.path.join(support.BUILD, "quorin-eval")),
                     "quorin3 and quorin-eval are not built")
class TrainingWorkflow(support.TempDirTest):
    def setUp(self):
        super().setUp()
        chains = sorted(name for name in os.listdir(support.DATA)
                        if os.path.isfile(os.path.join(support.DATA, name, "sec.dat")))[:6]
        self.proteins = support.write(self.path("proteins.txt"),
                                      "".join(os.path.join(support.DATA, c) + "\n" for c in chains))
        # The programs go in by path: the build tested may be another than build/.
        self.environment = dict(os.environ, PYTHONDONTWRITEBYTECODE="1")
        self.programs = os.path.join(support.BUILD, "quorin3")
        self.cv_curve = support.write(self.path("quorin-cv-curve"),
                                      CV_CURVE % (sys.executable, os.path.join(support.REPO, "python")))
        os.chmod(self.cv_curve, 0o755)

    def train(self, *options, program=None):
        return [WORKFLOW, "train", "--cores", "2", *options, "--config",
                "proteins=" + self.proteins, "folds=3", "epochs=1", "outdir=" + self.path("cv"),
                "programs=" + (program or self.programs), "eval=" + os.path.join(support.BUILD, "quorin-eval"), "cv_curve=" + self.cv_curve]

    def log(self):
        with open(self.path("cv", "snakemake.log")) as handle:
            return handle.read()

    def test_a_terminal_sees_one_progress_line_and_the_warnings_once_at_the_end(self):
        status, output = on_terminal(self.train(), self.environment)
        self.assertEqual(status, 0, output)
        # The progress line, rewritten in place, is cleared for the warnings and the
        # last line; the terminal shows nothing else.
        self.assertIn("\rquorin-workflow train: 1 of ", output)
        self.assertIn("\r\x1b[K" + WARNING, output)
        self.assertEqual(output.count(WARNING), 1, output)
        useless = USELESS.findall(output.replace("\r\n", "\n"))
        self.assertEqual(len(useless), 1, output)
        self.assertEqual(output.count("\n"), 3, output)
        # The summary and the model card say it too.
        with open(self.path("cv", "summary.txt")) as handle:
            summary = handle.read().splitlines()
        self.assertTrue(summary[0].startswith("baseline: "), summary)
        self.assertEqual(summary[1:], [WARNING + ": the accuracy had not levelled off; more epochs may do better",
                                       useless[0]])
        with open(self.path("cv", "quorin3", "final", "MODEL.txt")) as handle:
            self.assertEqual(handle.read().splitlines()[-2:], summary[1:])
        self.assertRegex(output.rstrip().split("\n")[-1],
                         r"^quorin-workflow train: \d+ steps done in \d+ s; Snakemake's output: %s$"
                         % re.escape(self.path("cv", "snakemake.log")))
        log = self.log()
        for said in ("rule train_fold:", "steps (100%) done", WARNING):
            self.assertIn(said, log)
        # A second run has nothing to do and says so in one line.
        status, output = on_terminal(self.train(), self.environment)
        self.assertEqual((status, output.count("\n")), (0, 1), output)
        self.assertIn("nothing to be done", output)

    def test_a_failed_job_is_named_with_its_log_and_the_run_fails(self):
        program = support.write(self.path("quorin3"), FAILING_PROGRAM)
        os.chmod(program, 0o755)
        status, stdout, stderr = support.run(self.train(program=program), env=self.environment)
        self.assertEqual(status, 1, stderr)
        self.assertEqual(stdout, "")
        lines = stderr.splitlines()
        # Not on a terminal: a few plain lines, the failures at the end, each with
        # the end of its log.
        self.assertLessEqual(len(lines), 12, stderr)
        failed = re.findall(r"^error: rule train_fold \(program=quorin3, fold=(\d)\) failed; its log: (.*)$",
                            stderr, re.M)
        self.assertGreater(len(failed), 0, stderr)
        for fold, job_log in failed:
            self.assertEqual(job_log, self.path("cv", "logs", "train_fold", "quorin3-fold%s.log" % fold))
        self.assertIn("    quorin3: cannot read the weights", lines)
        self.assertIn("    epoch 1 of 1", lines)
        self.assertTrue(lines[-1].startswith("quorin-workflow train: failed (Snakemake exit status 1)"))
        self.assertIn("Error in rule train_fold:", self.log())

    def test_a_workflow_stopped_before_its_jobs_says_why(self):
        status, _, stderr = support.run([WORKFLOW, "train", "--cores", "1", "--config",
                                         "proteins=" + self.path("missing.txt"), "outdir=" + self.path("cv")])
        self.assertEqual(status, 1, stderr)
        lines = stderr.splitlines()
        self.assertLessEqual(len(lines), 3, stderr)
        self.assertIn("cannot read the protein list %s" % self.path("missing.txt"), stderr)
        self.assertNotIn('File "', stderr)
        self.assertTrue(lines[-1].endswith("Snakemake's output: %s" % self.path("cv", "snakemake.log")))

    def test_verbose_shows_snakemake_s_output_as_it_comes(self):
        status, _, stderr = support.run(self.train("--verbose"), env=self.environment)
        self.assertEqual(status, 0, stderr)
        shown = stderr.splitlines()
        self.assertEqual(shown[:-3], self.log().splitlines())
        self.assertTrue(shown[-3].startswith(WARNING), shown[-3])
        self.assertRegex(shown[-2], USELESS)
        self.assertIn("Snakemake's output: ", shown[-1])


class Arguments(unittest.TestCase):
    def test_the_output_directory_of_a_run(self):
        configfile = os.path.join(support.FIXTURES, os.pardir, os.pardir, os.pardir, "workflow",
                                  "train-config.yaml")
        cases = [
            ("train", [], "./quorin-cv"),
            ("predict", ["--cores", "2"], "./quorin-out"),
            ("train", ["--config", "folds=3", "outdir=a", "--cores", "2"], "./a"),
            ("train", ["--config=outdir=b", "-d", "w"], "w/b"),
            ("train", ["--directory", "w", "--config", "outdir=/abs"], "/abs"),
            ("train", ["--configfile", configfile], "./quorin-cv"),
            ("dataset", ["--config", "structures=s"], "."),
        ]
        for name, arguments, expected in cases:
            with self.subTest(arguments):
                self.assertEqual(workflow_run.output_directory(name, arguments), expected)

    def test_questions_to_snakemake_are_left_to_it(self):
        for arguments, asks in [(["-n"], True), (["-np"], True), (["--dag"], True), (["--list"], True),
                                (["--cores", "2", "-p"], False), (["--config", "outdir=-n"], False),
                                (["-c2"], False)]:
            with self.subTest(arguments):
                self.assertEqual(workflow_run.asking(arguments), asks)


if __name__ == "__main__":
    unittest.main()
