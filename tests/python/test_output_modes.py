"""Every output follows the umask, as a shell redirection does: the programs' tables
and the Python tools' files alike, under a umask that lets a colleague read them
(022) and one that does not (077)."""

import os
import stat
import subprocess
import unittest

import support

PROGRAM = os.path.join(support.BUILD, "quorin3")
WEIGHTS = os.path.join(support.REPO, "examples", "weights", "quorin3.wgt")
CHAIN = "1a8oA"
UMASKS = (0o022, 0o077)


def under_umask(umask, command, cwd=None, status=0):
    """COMMAND run with the umask UMASK, expected to end with STATUS."""
    result = subprocess.run(["sh", "-c", 'umask %03o && exec "$@"' % umask, "sh"] + command,
                            cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    if result.returncode != status:
        raise AssertionError("%s: status %d: %s" % (" ".join(command), result.returncode, result.stderr))


def file_modes(directory):
    """Path relative to DIRECTORY -> permission bits of every regular file below it."""
    modes = {}
    for top, _, names in os.walk(directory):
        for name in names:
            path = os.path.join(top, name)
            modes[os.path.relpath(path, directory)] = stat.S_IMODE(os.lstat(path).st_mode)
    return modes


@unittest.skipUnless(os.access(PROGRAM, os.X_OK), "quorin3 not built in %s" % support.BUILD)
class OutputModes(support.TempDirTest):
    def program_table(self, umask):
        """quorin3's table of the example chain, written under UMASK, and its mode."""
        table = self.path("%03o.table" % umask)
        under_umask(umask, [PROGRAM, WEIGHTS, table], cwd=os.path.join(support.DATA, CHAIN))
        return table, stat.S_IMODE(os.stat(table).st_mode)

    def test_converted_tables_have_the_mode_of_the_programs_table(self):
        for umask in UMASKS:
            with self.subTest(umask="%03o" % umask):
                table, expected = self.program_table(umask)
                self.assertEqual(expected, 0o666 & ~umask)
                outputs = self.path("converted-%03o" % umask)
                os.mkdir(outputs)
                for kind in ("ss2", "horiz", "fasta"):
                    under_umask(umask, support.tool("quorin-convert")
                                + ["--to", kind, table, os.path.join(outputs, CHAIN + "." + kind)])
                self.assertEqual(file_modes(outputs), {CHAIN + "." + kind: expected
                                                       for kind in ("ss2", "horiz", "fasta")})

    @support.require("psiblast", "makeblastdb", "gnuplot")
    def test_everything_quorin_predict_writes_has_the_mode_of_the_programs_table(self):
        # The profile files, the table, its conversions and pictures, summary.tsv and
        # rejected.tsv: the files that quorin-dataset's lists and tables share a writer with.
        database = support.make_database(self.work, "db", [(CHAIN, support.example_sequence(CHAIN))])
        fasta = support.fasta(self.path("in.fasta"), [(CHAIN, support.example_sequence(CHAIN)),
                                                      ("empty", "")])
        for umask in UMASKS:
            with self.subTest(umask="%03o" % umask):
                _, expected = self.program_table(umask)
                outdir = self.path("predicted-%03o" % umask)
                # Status 1: the empty record is rejected, into rejected.tsv.
                under_umask(umask, support.tool("quorin-predict") + ["--db", database, "--program", "quorin3",
                                                                     fasta, outdir], status=1)
                modes = file_modes(outdir)
                for name in ("summary.tsv", "rejected.tsv", CHAIN + "/pssm.txt", CHAIN + "/freqccwG",
                             CHAIN + "/%s.quorin3.table" % CHAIN, CHAIN + "/%s.quorin3.ss2" % CHAIN,
                             CHAIN + "/%s.quorin3.png" % CHAIN):
                    self.assertIn(name, modes)
                self.assertEqual({name: mode for name, mode in modes.items() if mode != expected}, {})


if __name__ == "__main__":
    unittest.main()
