"""Chains predicted in segments: the joined table equals the one-pass table byte
for byte, for real chains cut on purpose at many lengths; a chain longer than
the programs read is predicted whole; the whole chain's figures reach each
segment's run exactly."""

import ctypes
import os
import subprocess
import sys
import unittest

import support

sys.path.insert(0, support.PACKAGE)
from quorin import formats, segments  # noqa: E402

WEIGHTS = {program: os.path.join(support.REPO, "examples", "weights", program + ".wgt")
           for program in segments.HALFWIN}
PROGRAMS = {program: os.path.join(support.BUILD, program) for program in segments.HALFWIN}
LONGEST = "7ddoA"   # 597 residues, the longest example chain
SHORT = "1ejgA"     # 46 residues


def chain_rows(chain, name):
    """(head lines, rows, tail lines) of an example chain's file, without line feeds."""
    with open(os.path.join(support.DATA, chain, name), "rb") as handle:
        profile = segments.Profile(name, handle.read(), segments.chain_length(os.path.join(support.DATA, chain)))
    return profile.head, profile.rows, profile.tail


def renumbered(rows, width):
    """Rows whose first field, the residue number, counts from 1 on."""
    if width:
        return [b"%*d" % (width, number) + row[width:] for number, row in enumerate(rows, 1)]
    return [b"%d" % number + row[len(row.split()[0]):] for number, row in enumerate(rows, 1)]


def example_chains():
    return sorted(name for name in os.listdir(support.DATA)
                  if os.path.isfile(os.path.join(support.DATA, name, "freqccwG")))


def long_chain(directory, chains):
    """The example CHAINS one after another as one protein's five files: a chain
    longer than any real one here, read as the programs read real ones."""
    os.makedirs(directory)
    for name in segments.PROFILE_FILES:
        pieces = [chain_rows(chain, name) for chain in chains]
        head, _, tail = pieces[0]
        rows = [row for _, piece_rows, _ in pieces for row in piece_rows]
        if name == "pssm.txt":
            rows = renumbered(rows, 5)
        elif name == "mtx":
            head = [b"%d" % len(rows), b"".join(piece[0][1] for piece in pieces)] + head[2:]
        else:
            head = [b"%d" % len(rows)]
            rows = renumbered(rows, 0)
        with open(os.path.join(directory, name), "wb") as handle:
            handle.write(b"\n".join(head + rows + tail))
    return segments.chain_length(directory)


@unittest.skipUnless(all(os.access(path, os.X_OK) for path in PROGRAMS.values()),
                     "quorin3 and quorin6 not built in %s" % support.BUILD)
class Segments(support.TempDirTest):
    def table(self, chain_dir, program, name, **options):
        path = self.path(name)
        used = segments.predict(chain_dir, PROGRAMS[program], WEIGHTS[program], path, **options)
        return support.read_bytes(path), used

    def test_a_chain_cut_on_purpose_gives_the_one_pass_table(self):
        for program in PROGRAMS:
            before, after = segments.context(program)
            barely = before + after + 1   # a segment keeps one residue
            for chain, lengths in [(SHORT, [barely, barely + 1, 45]), (LONGEST, [60, 250, 596])]:
                directory = os.path.join(support.DATA, chain)
                one_pass, runs = self.table(directory, program, "%s.%s" % (chain, program))
                self.assertEqual(runs, 1)
                for most in lengths:
                    with self.subTest(program=program, chain=chain, segment_length=most):
                        joined, runs = self.table(directory, program, "%s.%s.%d" % (chain, program, most),
                                                  segment_length=most)
                        self.assertEqual(runs, len(segments.plan(segments.chain_length(directory), before,
                                                                 after, most)))
                        self.assertGreater(runs, 1)
                        self.assertEqual(joined, one_pass)
        self.assertEqual(support.leftovers(self.work), [])

    def test_segments_keep_every_residue_once_with_its_whole_context(self):
        for length, most in [(1, 3999), (3999, 3999), (4000, 3999), (8000, 3999), (46, 23), (597, 24)]:
            for program in PROGRAMS:
                before, after = segments.context(program)
                if most <= before + after:
                    continue
                plan = segments.plan(length, before, after, most)
                kept = [residue for _, _, first, last in plan for residue in range(first, last + 1)]
                self.assertEqual(kept, list(range(1, length + 1)), (length, most, program))
                for first, last, kept_first, kept_last in plan:
                    self.assertLessEqual(last - first + 1, most)
                    self.assertTrue(first == 1 or kept_first - first >= before)
                    self.assertTrue(last == length or last - kept_last >= after)
        self.assertEqual(segments.context("quorin3"), (12, 10))
        self.assertEqual(segments.context("quorin6"), (18, 13))
        with self.assertRaisesRegex(segments.SegmentError, "keep nothing"):
            segments.plan(100, 12, 10, 22)

    def test_a_chain_longer_than_the_programs_read_is_predicted_in_segments(self):
        directory = self.path("long")
        length = long_chain(directory, example_chains()[:30])
        self.assertGreater(length, formats.MAX_RESIDUES)
        for program in PROGRAMS:
            with self.subTest(program=program):
                whole, runs = self.table(directory, program, "long." + program)
                self.assertEqual(runs, 2)
                lines = whole.decode("ascii").splitlines()
                self.assertEqual(lines[0], "%5d        H      E      C" % length)
                self.assertEqual(len(lines), length + 1)
                self.assertEqual([int(line.split()[0]) for line in lines[1:]], list(range(1, length + 1)))
                # Cut elsewhere, the same table.
                other, runs = self.table(directory, program, "long.%s.1000" % program, segment_length=1000)
                self.assertGreater(runs, 4)
                self.assertEqual(other, whole)

    def test_a_damaged_segment_is_named_by_the_whole_chains_lines_and_nothing_is_written(self):
        directory = self.path("long")
        length = long_chain(directory, example_chains()[:30])
        original = {name: support.read_bytes(os.path.join(directory, name)) for name in ("profw", "freqccwG")}

        def damaged(name, line, change):
            lines = original[name].split(b"\n")
            lines[line - 1] = change(lines[line - 1])
            support.write(os.path.join(directory, name), b"\n".join(lines).decode("ascii"))

        last_value = lambda row: row.rsplit(b" ", 1)[0] + b" 1x"
        cases = [
            # The program finds it in the second segment's file.
            ("profw", lambda: damaged("profw", 4101, last_value),
             r"quorin3 failed \(status 1\): .*profw:4101: .*\(segment 2 of 2: residues 3978 to %d\)" % length),
            # The whole chain's mean cannot be taken without it.
            ("freqccwG values", lambda: damaged("freqccwG", 4101, last_value),
             r"freqccwG:4101: expected a residue number, a residue, a number and 21 decimal numbers"),
            ("count", lambda: damaged("profw", 1, lambda line: b"%d" % (length + 1)),
             r"profw:1: residue count %d, but freqccwG has %d" % (length + 1, length)),
            ("rows", lambda: support.write(os.path.join(directory, "freqccwG"),
                                           b"\n".join(original["freqccwG"].split(b"\n")[:4001]).decode("ascii")),
             r"freqccwG:4002: expected %d rows, the file ends after 4000" % length),
        ]
        for label, damage, message in cases:
            with self.subTest(label):
                damage()
                with self.assertRaisesRegex(segments.SegmentError, message):
                    self.table(directory, "quorin3", "long.table")
                self.assertFalse(os.path.exists(self.path("long.table")))
                self.assertEqual(support.leftovers(self.work), [])
                for name, data in original.items():
                    support.write(os.path.join(directory, name), data.decode("ascii"))

    def test_the_chain_variables_are_the_runs_own_and_refused_when_malformed(self):
        directory = os.path.join(support.DATA, SHORT)
        plain, _ = self.table(directory, "quorin3", "plain")
        cases = [("QUORIN_CHAIN_LENGTH", "", "positive integer"), ("QUORIN_CHAIN_LENGTH", "-46", "positive integer"),
                 ("QUORIN_CHAIN_FREQCCW_MEAN", "nan", "finite decimal"),
                 ("QUORIN_CHAIN_FREQCCWG_MEAN", "0.1x", "finite decimal")]
        for variable, value, why in cases:
            with self.subTest(variable=variable, value=value):
                result = subprocess.run([PROGRAMS["quorin3"], WEIGHTS["quorin3"], "-"], cwd=directory,
                                        env=dict(os.environ, **{variable: value}), stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True)
                self.assertEqual(result.returncode, 2)
                self.assertEqual(result.stdout, "")
                self.assertIn('%s="%s"' % (variable, value), result.stderr)
                self.assertIn(why, result.stderr)
                # A value the caller's environment carries never reaches a run of ours.
                inherited, _ = self.table(directory, "quorin3", "inherited", environment=dict(os.environ,
                                                                                          **{variable: value}))
                self.assertEqual(inherited, plain)

    def test_values_are_rounded_once_to_single_precision_as_the_programs_read_them(self):
        strtof = ctypes.CDLL(None).strtof
        strtof.restype = ctypes.c_float
        strtof.argtypes = [ctypes.c_char_p, ctypes.c_void_p]
        halfway = "1.000000059604644775390625"   # exactly between 1 and the next single
        for text in ["0.43", "-0.062", "1e-3", "3.4028235e38", "1e-45", "0.7e-45", halfway,
                     halfway + "1", "-" + halfway + "0000000001", "0.99999997019767761230468749999",
                     "0.99999997019767761230468750001", "7.006492321624085354618e-46",
                     "7.006492321624085354618648e-46"]:
            with self.subTest(text):
                self.assertEqual(segments.single(text.encode()), strtof(text.encode(), None))

    def test_fasta_records_above_the_programs_length_are_taken(self):
        records = formats.parse_fasta(">long\n%s\n" % ("MKV" * 1700), "fasta")
        self.assertIsNone(records[0].problem)
        self.assertEqual(len(records[0].sequence), 5100)


if __name__ == "__main__":
    unittest.main()
