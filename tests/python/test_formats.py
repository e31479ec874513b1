"""The file formats of the Python tools: one rule per format, and the prediction table and
sec.dat read by the same rule as quorin-eval, the C++ reader beside them."""

import os
import shutil
import subprocess
import sys

import pytest

import support

sys.path.insert(0, os.path.join(support.REPO, "python"))
from quorin import formats  # noqa: E402

EVAL = os.path.join(support.BUILD, "quorin-eval")
HEADER = "    2        H      E      C\n"
ROWS = "   1 M H  0.812  0.105  0.093\n   2 K E  0.100  0.700  0.200\n"

# Tables the programs write or that differ from them only in blanks, and tables they
# cannot write: (name, text, None or the start of the error after "t.txt").
TABLES = [
    ("as the programs print it", HEADER + ROWS, None),
    ("any blanks, CRLF, blank lines", "2 H E C\r\n\r\n\t1\tM  H 0.812 0.105 0.093\r\n2 K E 0.1 0.7 0.2", None),
    ("no residue", "    0        H      E      C\n", None),
    ("scores at both ends, other decimal forms", HEADER + "1 M H 1.000 0 0\n2 K E .5 5e-1 1.\n", None),
    ("empty file", "", ": expected the header 'COUNT H E C' of a prediction table, found an empty file"),
    ("negative count", "   -1        H      E      C\n", ":1: expected the header"),
    ("a sec.dat instead", "1 M 2\n2 K 4\n", ":1: expected the header"),
    ("a row lost", HEADER + "   1 M H 0 0 0\n\n", ":3: the header (line 1) gives 2 residues, found only 1 rows"),
    ("a row too many", HEADER + ROWS + "   3 T C 0 0 1\n", ":4: the header (line 1) gives 2 residues, found a further row"),
    ("rows out of order", HEADER + "   2 K E 0 0 0\n   1 M H 0 0 0\n", ":2: expected residue number 1, found '2'"),
    ("a field lost", HEADER + "   1 M H 0 0\n", ":2: expected a row 'NUMBER LETTER CLASS SCORE_H SCORE_E SCORE_C' (6 fields), found 5"),
    ("a residue of three letters", HEADER + "   1 MET H 0 0 0\n", ":2: expected a one-letter residue, found 'MET'"),
    ("class in lower case", HEADER + "   1 M h 0 0 0\n", ":2: expected the predicted class H, E or C, found 'h'"),
    ("score above 1", HEADER + "   1 M H 1.001 0 0\n", ":2: expected a number between 0 and 1 for the H score, found '1.001'"),
    ("score below 0", HEADER + "   1 M H 0 -0.5 0\n", ":2: expected a number between 0 and 1 for the E score"),
    ("nan", HEADER + "   1 M H 0 0 nan\n", ":2: expected a number between 0 and 1 for the C score, found 'nan'"),
    ("infinity", HEADER + "   1 M H inf 0 0\n", ":2: expected a number between 0 and 1 for the H score"),
    ("hexadecimal", HEADER + "   1 M H 0x0.8p0 0 0\n", ":2: expected a number between 0 and 1 for the H score"),
    # Python's float() reads these; a decimal as the programs print it is neither.
    ("a plus sign", HEADER + "   1 M H +0.5 0 0\n", ":2: expected a number between 0 and 1 for the H score"),
    ("digits grouped", HEADER + "   1 M H 0.5_0 0 0\n", ":2: expected a number between 0 and 1 for the H score"),
    ("not a number", HEADER + "   1 M H 0.1 0.8x 0\n", ":2: expected a number between 0 and 1 for the E score, found '0.8x'"),
]

# sec.dat texts: (name, text, (letters, classes) or the start of the error after "s.dat").
SECDATS = [
    ("records across lines, unknown codes", "1 M 2  2 K 4\r\n3 T 1\n4 A 0 5 Y 22\n\n6 I\nH",
     ("MKTAYI", ["H", "E", "C", None, None, None])),
    ("no record", "", ("", [])),
    ("a letter word", "1 MET 2\n", ("M", ["H"])),
    ("a field lost", "1 M 2\n2 K\n", ":2: expected 3 fields 'NUMBER LETTER CODE' in record 2, found 2 at the end"),
    ("a record shifted", "1 M\n2 K 4\n", ":2: expected the residue number that starts record 2 'NUMBER LETTER CODE', found 'K'"),
    ("a number with a sign", "+1 M 2\n", ":1: expected the residue number that starts record 1"),
    ("a decimal number", "1.0 M 2\n", ":1: expected the residue number that starts record 1"),
]


def write(directory, name, text):
    path = os.path.join(str(directory), name)
    with open(path, "w", newline="") as handle:
        handle.write(text)
    return path


def read(reader, path):
    """(what READER makes of PATH, "") or (None, the message it refuses PATH with)."""
    try:
        return reader(path), ""
    except formats.FormatError as raised:
        return None, str(raised)


def eval_message(table, secdat):
    """quorin-eval's message on TABLE and SECDAT without its name, or "" when it scores them."""
    result = subprocess.run([EVAL, "--tsv", table, secdat], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True)
    return result.stderr.strip().replace("quorin-eval: ", "", 1) if result.returncode else ""


needs_eval = pytest.mark.skipif(not os.access(EVAL, os.X_OK), reason="quorin-eval not built")


@pytest.mark.parametrize("name,text,error", TABLES, ids=[case[0] for case in TABLES])
def test_prediction_table(tmp_path, name, text, error):
    path = write(tmp_path, "t.txt", text)
    table, message = read(formats.read_table, path)
    if error is None:
        assert message == ""
        assert len(table.letters) == len(table.predicted) == len(table.scores)
        assert all(0.0 <= value <= 1.0 for row in table.scores for value in row)
    else:
        assert message.startswith(path + error)


@needs_eval
@pytest.mark.parametrize("name,text,error", TABLES, ids=[case[0] for case in TABLES])
def test_quorin_eval_reads_the_table_by_the_same_rule(tmp_path, name, text, error):
    path = write(tmp_path, "t.txt", text)
    table, message = read(formats.read_table, path)
    residues = len(table.predicted) if table else 0
    secdat = write(tmp_path, "sec.dat", "".join("%d A 1\n" % n for n in range(1, residues + 1)))
    assert eval_message(path, secdat) == message


@pytest.mark.parametrize("name,text,expected", SECDATS, ids=[case[0] for case in SECDATS])
def test_secdat(tmp_path, name, text, expected):
    path = write(tmp_path, "s.dat", text)
    observed, message = read(formats.read_secdat, path)
    if isinstance(expected, tuple):
        assert message == ""
        assert ("".join(observed.letters), observed.classes) == expected
    else:
        assert message.startswith(path + expected)


@needs_eval
@pytest.mark.parametrize("name,text,expected", SECDATS, ids=[case[0] for case in SECDATS])
def test_quorin_eval_reads_secdat_by_the_same_rule(tmp_path, name, text, expected):
    """The same records, the same refusals, and the residues without a class excluded."""
    path = write(tmp_path, "s.dat", text)
    observed, message = read(formats.read_secdat, path)
    residues = len(observed.classes) if observed else 0
    table = write(tmp_path, "t.txt", "%5d H E C\n" % residues
                  + "".join("%d A C 0 0 1\n" % n for n in range(1, residues + 1)))
    assert eval_message(table, path) == message
    if observed is not None:
        result = subprocess.run([EVAL, "--tsv", table, path], stdout=subprocess.PIPE, text=True)
        rows = [line.split("\t") for line in result.stdout.splitlines()]
        assert dict(zip(rows[0], rows[1]))["excluded"] == str(observed.classes.count(None))


def test_protein_list_has_an_optional_group_and_skips_comments(tmp_path):
    path = write(tmp_path, "proteins.txt", "# directory group\n\n/d/1abc  g1\n  /d/2xyz\n")
    listed = formats.read_protein_list(path)
    assert [(p.line, p.directory, p.group) for p in listed] == [(3, "/d/1abc", "g1"), (4, "/d/2xyz", None)]
    write(tmp_path, "proteins.txt", "/d/1abc g1 extra\n")
    with pytest.raises(formats.FormatError, match=r"proteins.txt:1: expected a directory and at most one group"):
        formats.read_protein_list(path)


def test_identifier_lists_are_split_on_any_white_space(tmp_path):
    """As the programs read bin/list_train5527: two identifiers on one line are two."""
    data = tmp_path / "data"
    (data / "bin").mkdir(parents=True)
    for name in ("1abc", "2xyz", "3pqr"):
        (data / name).mkdir()
    write(data / "bin", "list_test625", "1abc 2xyz\n\n\t3pqr")
    assert formats.read_identifiers(str(data / "bin" / "list_test625")) == ["1abc", "2xyz", "3pqr"]
    status, stdout, stderr = support.run([os.path.join(support.REPO, "workflow", "make-protein-list"),
                                          str(data)])
    assert (status, stderr) == (0, "")
    assert stdout.split() == [str(data / name) for name in ("1abc", "2xyz", "3pqr")]


# Where a table lies, seen from the current directory, and the name every tool gives it.
NAMES = [
    ("1a8oA/table.txt", "1a8oA"),
    ("table.txt", "table.txt"),
    ("other/../1a8oA/pred", "1a8oA"),
]


@needs_eval
@pytest.mark.skipif(not shutil.which("gnuplot"), reason="gnuplot missing")
@pytest.mark.parametrize("table,name", NAMES, ids=[case[0] for case in NAMES])
def test_every_tool_names_a_record_by_one_rule(tmp_path, monkeypatch, table, name):
    os.makedirs(os.path.dirname(str(tmp_path / table)), exist_ok=True)
    write(tmp_path, table, HEADER + ROWS)
    write(tmp_path, "sec.dat", "1 M 2\n2 K 4\n")
    run = lambda command: subprocess.run(command, cwd=str(tmp_path), stdout=subprocess.PIPE,
                                         stderr=subprocess.PIPE, text=True, check=True).stdout
    convert, picture = support.tool("quorin-convert"), support.tool("quorin-picture")
    assert run([EVAL, table, "sec.dat"]).split("\n")[0] == "== %s ==" % name
    assert run(convert + ["--to", "fasta", table]).split("\n")[0] == ">" + name
    run(picture + ["--out", "picture", table])
    with open(str(tmp_path / "picture.svg")) as handle:
        assert "%s: 2 residues" % name in handle.read()
    monkeypatch.chdir(tmp_path)
    assert formats.record_name(table) == name


# FASTA texts read by the rules of sequences, not those of Unicode: (name, text, the
# records as (header, identifier, sequence, problem or None), or the whole file's error).
FASTAS = [
    ("as databases write it", ">sp|P1|X capsid\nMKV\nLLE\n", [("sp|P1|X capsid", "sp_P1_X", "MKVLLE", None)]),
    ("CRLF, blanks, lower case, comments", ">a b\r\n mk v\r\n;note\r\n\r\nll\tE \r\n",
     [("a b", "a", "MKVLLE", None)]),
    ("closing stop codon", ">a\nMKV\n*\n>b\nMKV*\n", [("a", "a", "MKV", None), ("b", "b", "MKV", None)]),
    # Unicode upper-cases 'ß' to 'SS', 'ſ' to 'S' and 'ı' to 'I'.
    ("sharp s, long s, dotless i", ">ss\nßßßſſı\n",
     [("ss", "ss", "ßßßſſı", "line 2: U+00DF is no residue letter")]),
    ("dotless i alone", ">i\nMKV\nLıE\n", [("i", "i", "MKVLıE", "line 3: U+0131 is no residue letter")]),
    ("full-width letters", ">w\nＭＫＶ\n", [("w", "w", "ＭＫＶ", "line 2: U+FF2D is no residue letter")]),
    ("no-break space", ">n\nMK\u00a0V\n", [("n", "n", "MK\u00a0V", "line 2: U+00A0 is no residue letter")]),
    # Unicode ends lines at these as well; a sequence has none of them.
    ("line separator in a header", ">a\u2028MKV b\nLLE\n", [("a\u2028MKV b", "a_MKV", "LLE", None)]),
    ("line separator in a sequence", ">a\nMK\u2028V\n", [("a", "a", "MK\u2028V", "line 2: U+2028 is no residue letter")]),
    ("next line, vertical tab, form feed", ">a\x85b\nMK\x0bV\x0c\n",
     [("a\x85b", "a_b", "MK\x0bV\x0c", "line 2: U+000B is no residue letter")]),
    ("a lone carriage return", ">a\rMKV\n", [("a\rMKV", "a", "", "empty sequence")]),
    ("digits, gaps, a stop inside", ">d\nMKV\n1 MKV\n>g\nMK-V\n>s\nMK*V\n",
     [("d", "d", "MKV1MKV", "line 3: '1' is no residue letter"),
      ("g", "g", "MK-V", "line 5: '-' is no residue letter"),
      ("s", "s", "MK*V", "line 7: '*' is no residue letter")]),
    ("nucleotides, nothing, no identifier", ">n\nacgtn\n>e\n>\nMKV\n",
     [("n", "n", "ACGTN", "not a protein sequence: only the letters ACGNT"), ("e", "e", "", "empty sequence"),
      ("", "", "MKV", "header line has no identifier")]),
    ("text before the first header", "MKV\n>a\nMKV\n", ":1: sequence text before the first '>' header line"),
    ("a line separator alone", "\u2028\n", ":1: sequence text before the first '>' header line"),
    ("no record", "\n \t\n", ": no sequence"),
]


@pytest.mark.parametrize("name,text,expected", FASTAS, ids=[case[0] for case in FASTAS])
def test_fasta_is_read_by_the_rules_of_sequences(tmp_path, name, text, expected):
    """The same records from the text (the server) and from its file (the tools)."""
    path = str(tmp_path / "in.fasta")
    with open(path, "w", encoding="utf-8", newline="") as handle:
        handle.write(text)
    for source, reader in ((path, formats.read_fasta), ("fasta", lambda source: formats.parse_fasta(text, source))):
        records, message = read(reader, source)
        if isinstance(expected, str):
            assert message.startswith(source + expected)
            continue
        assert message == ""
        assert [(r.header, r.identifier, r.sequence) for r in records] == [e[:3] for e in expected]
        for record, (_, _, _, problem) in zip(records, expected):
            assert record.problem == problem if problem is None else record.problem.startswith(problem)
