"""Reads psiblast's checkpoint: the position-specific matrix it saves with -out_pssm.

The file is ASN.1 value notation (a PssmWithParameters): nested braces of named
fields, integers, strings, hex strings and reals written as { mantissa, 10,
exponent }. Only the fields quorin needs are kept.
"""

import re

# NCBIstdaa, the 28-letter alphabet of the checkpoint's rows.
NCBISTDAA = "-ABCDEFGHIKLMNPQRSTVWXYZU*OJ"

TOKEN = re.compile(r'''\s*(?:
      (?P<open>\{) | (?P<close>\}) | (?P<comma>,)
    | (?P<string>"(?:[^"]|"")*")
    | (?P<hex>'[0-9A-Fa-f\s]*'H)
    | (?P<number>-?\d+)
    | (?P<word>[A-Za-z][A-Za-z0-9-]*)
    | (?P<assign>::=)
    )''', re.VERBOSE)


class CheckpointError(Exception):
    pass


class Checkpoint:
    """The parts of a checkpoint that the profile files are made from."""

    def __init__(self):
        self.query = ""             # the query in NCBIstdaa letters
        self.scores = []            # per position: 28 integer scores, NCBIstdaa order
        self.freq_ratios = []       # per position: 28 target frequencies, NCBIstdaa order
        self.lambda_ = self.kappa = self.h = 0.0
        self.lambda_ungapped = self.kappa_ungapped = self.h_ungapped = 0.0
        self.gap_open = self.gap_extend = 0


def tokens(text, path):
    """(kind, text, offset) of every token; the offset names the line in messages."""
    position = 0
    end = len(text.rstrip())
    while position < end:
        match = TOKEN.match(text, position)
        if match is None:
            raise CheckpointError("%s:%d: unexpected text '%s'"
                                  % (path, text.count("\n", 0, position) + 1,
                                     text[position:position + 20].strip()))
        kind = match.lastgroup
        yield kind, match.group(kind), match.start(kind)
        position = match.end()


class Parser:
    """Builds nested lists of (name, value) pairs; an unnamed value has name None."""

    def __init__(self, text, path):
        self.text = text
        self.path = path
        self.stream = list(tokens(text, path))
        self.index = 0

    def fail(self, expected):
        if self.index < len(self.stream):
            kind, value, offset = self.stream[self.index]
            line = self.text.count("\n", 0, offset) + 1
            raise CheckpointError("%s:%d: expected %s, found '%s'" % (self.path, line, expected, value))
        raise CheckpointError("%s: ends early, expected %s" % (self.path, expected))

    def peek(self):
        return self.stream[self.index][0] if self.index < len(self.stream) else None

    def take(self, kind):
        if self.peek() != kind:
            self.fail(kind)
        value = self.stream[self.index][1]
        self.index += 1
        return value

    def document(self):
        self.take("word")
        self.take("assign")
        value = self.value()
        if self.index != len(self.stream):
            self.fail("the end of the file")
        return value

    def value(self):
        kind = self.peek()
        if kind == "open":
            return self.braces()
        if kind == "number":
            return int(self.take("number"))
        if kind == "string":
            return self.take("string")[1:-1].replace('""', '"')
        if kind == "hex":
            return re.sub(r"\s", "", self.take("hex")[1:-2])
        if kind == "word":
            word = self.take("word")
            if self.peek() in ("open", "number", "string", "hex", "word"):
                return [(word, self.value())]
            return word
        self.fail("a value")

    def braces(self):
        self.take("open")
        items = []
        while self.peek() != "close":
            if self.peek() == "word" and self.index + 1 < len(self.stream) \
                    and self.stream[self.index + 1][0] not in ("comma", "close"):
                name = self.take("word")
                items.append((name, self.value()))
            else:
                items.append((None, self.value()))
            if self.peek() == "comma":
                self.take("comma")
            elif self.peek() != "close":
                self.fail("',' or '}'")
        self.take("close")
        return items


def field(items, name, path):
    if isinstance(items, list):
        for key, value in items:
            if key == name:
                return value
    raise CheckpointError("%s: no field '%s' where psiblast writes it" % (path, name))


def real(value, path, name):
    # { mantissa, base, exponent }; a plain integer also occurs for whole numbers.
    # Base 10 goes through the decimal text so that the value is correctly rounded.
    if isinstance(value, int):
        return float(value)
    try:
        mantissa, base, exponent = (item for _, item in value)
        if base == 10:
            return float("%de%d" % (mantissa, exponent))
        return float(mantissa) * float(base) ** exponent
    except (TypeError, ValueError):
        raise CheckpointError("%s: %s is not a real number" % (path, name))


def matrix(values, rows, columns, by_row, convert):
    """Per column (query position): its `rows` values, whatever order the file keeps."""
    if len(values) != rows * columns:
        return None
    flat = [convert(item) for _, item in values]
    if by_row:
        return [[flat[r * columns + c] for r in range(rows)] for c in range(columns)]
    return [flat[c * rows:(c + 1) * rows] for c in range(columns)]


def read_checkpoint(path):
    try:
        with open(path, "r", encoding="ascii") as handle:
            text = handle.read()
    except (OSError, UnicodeDecodeError) as error:
        raise CheckpointError("cannot read %s: %s" % (path, error))
    root = Parser(text, path).document()
    pssm = field(root, "pssm", path)
    rows = field(pssm, "numRows", path)
    columns = field(pssm, "numColumns", path)
    by_row = field(pssm, "byRow", path) == "TRUE"
    if rows != len(NCBISTDAA):
        raise CheckpointError("%s: %s rows, expected %d (NCBIstdaa)" % (path, rows, len(NCBISTDAA)))

    checkpoint = Checkpoint()
    inst = field(field(field(pssm, "query", path), "seq", path), "inst", path)
    data = field(inst, "seq-data", path)
    letters = field(data, "ncbistdaa", path)
    try:
        checkpoint.query = "".join(NCBISTDAA[b] for b in bytes.fromhex(letters))
    except (ValueError, IndexError):
        raise CheckpointError("%s: query sequence is not NCBIstdaa" % path)

    final = field(pssm, "finalData", path)
    checkpoint.scores = matrix(field(final, "scores", path), rows, columns, by_row, int)
    if checkpoint.scores is None:
        raise CheckpointError("%s: scores: expected %d x %d values" % (path, rows, columns))
    for name, attribute in (("lambda", "lambda_"), ("kappa", "kappa"), ("h", "h"),
                            ("lambdaUngapped", "lambda_ungapped"),
                            ("kappaUngapped", "kappa_ungapped"), ("hUngapped", "h_ungapped")):
        setattr(checkpoint, attribute, real(field(final, name, path), path, name))

    intermediate = field(pssm, "intermediateData", path)
    ratios = field(intermediate, "freqRatios", path)
    checkpoint.freq_ratios = matrix(ratios, rows, columns, by_row,
                                    lambda item: real(item, path, "freqRatios"))
    if checkpoint.freq_ratios is None:
        raise CheckpointError("%s: freqRatios: expected %d x %d values" % (path, rows, columns))

    blast = field(field(root, "params", path), "rpsdbparams", path)
    checkpoint.gap_open = field(blast, "gapOpen", path)
    checkpoint.gap_extend = field(blast, "gapExtend", path)
    if len(checkpoint.query) != columns:
        raise CheckpointError("%s: query of %d residues, matrix of %d positions"
                              % (path, len(checkpoint.query), columns))
    return checkpoint
