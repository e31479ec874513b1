"""Shared helpers of the tests of the profile, label and convert tools."""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import tomllib
import unittest

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
PACKAGE = os.path.join(REPO, "python")
DATA = os.path.join(REPO, "examples", "data")
FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures")
BUILD = os.environ.get("QUORIN_BUILD", os.path.join(REPO, "build"))
# The commands of this tree's package, and the modules the tests import, come from
# python/ of the source tree: every child started by a test finds them there too.
os.environ["PYTHONPATH"] = os.pathsep.join([PACKAGE] + [path for path in
                                            os.environ.get("PYTHONPATH", "").split(os.pathsep) if path])

# The sequence of the example chain 1a8oA (HIV-1 capsid, C-terminal domain).
CAPSID = "MDIRQGPKEPFRDYVDRFYKTLRAEQASQEVKNWMTETLLVQNANPDCKTILKALGPGATLEEMMTACQG"
# Villin headpiece (example chain 1viiA): nothing like it in the test databases.
HEADPIECE = "MLSDEDFKAVFGMTRSAFANLPLWKQQNLKKEKGLF"
OTHERS = {
    "helical_2mi7A": "GSRVKALEEKVKALEEKVKALGGGGRIEELKKKYEELKKKIEELGGGGEVKKVEEEVKKLEEEIKKL",
    "crambin_1ejgA": "TTCCPSIVARSNFNVCRLPGTPEALCATYTGCIIIPGATCPGDYAN",
}


def tool(name):
    """The command line of the console script NAME as pyproject.toml declares it,
    run with this interpreter from the source tree: its entry point called as the
    installed script calls it."""
    with open(os.path.join(PACKAGE, "pyproject.toml"), "rb") as handle:
        module, function = tomllib.load(handle)["project"]["scripts"][name].split(":")
    return [sys.executable, "-c", "import sys; from %s import %s; sys.exit(%s())" % (module, function, function)]


def run(command, env=None, cwd=None):
    """(status, stdout, stderr) of a command."""
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            text=True, env=env, cwd=cwd)
    return result.returncode, result.stdout, result.stderr


def require(*programs):
    missing = [program for program in programs if shutil.which(program) is None]
    return unittest.skipIf(missing, "missing %s" % " ".join(missing))


def write(path, text):
    with open(path, "w") as handle:
        handle.write(text)
    return path


def fasta(path, records):
    return write(path, "".join(">%s\n%s\n" % record for record in records))


def make_database(directory, name, records, version=5):
    """A protein BLAST database DIRECTORY/NAME of (identifier, sequence) records, in
    BLAST's database format VERSION (4 or 5)."""
    source = fasta(os.path.join(directory, name + ".fasta"), records)
    subprocess.run(["makeblastdb", "-in", source, "-dbtype", "prot", "-blastdb_version", str(version),
                    "-out", os.path.join(directory, name)],
                   check=True, stdout=subprocess.DEVNULL)
    return os.path.join(directory, name)


def leftovers(directory):
    """Work directories or temporary files a tool left behind."""
    return [name for name in os.listdir(directory) if name.startswith(".")]


class TempDirTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="quorin-profile-test.")
        self.addCleanup(shutil.rmtree, self.work, True)

    def path(self, *parts):
        return os.path.join(self.work, *parts)


def asn_block(text, name):
    """The comma-separated items of an ASN.1 block 'name { ... }', read independently
    of the tool's own parser: a plain scan for the matching brace."""
    start = re.search(r"\b%s \{" % re.escape(name), text)
    if start is None:
        raise AssertionError("no block %s" % name)
    depth, index = 1, start.end()
    while depth:
        depth += {"{": 1, "}": -1}.get(text[index], 0)
        index += 1
    return text[start.end():index - 1]


def asn_reals(block):
    return [float("%se%s" % (m, e)) for m, e in re.findall(r"\{ *(-?\d+), *10, *(-?\d+) *\}", block)]


def example_sequence(chain):
    """The residues of a bundled example chain, from its "freqccwG" file."""
    with open(os.path.join(DATA, chain, "freqccwG")) as handle:
        lines = handle.read().splitlines()
    return "".join(line.split()[1] for line in lines[1:int(lines[0]) + 1])


def read_bytes(path):
    with open(path, "rb") as handle:
        return handle.read()


def predict_in(directory, program, table):
    """The program run in a protein directory, as a user runs it."""
    subprocess.run([os.path.join(BUILD, program),
                    os.path.join(REPO, "examples", "weights", program + ".wgt"), table],
                   cwd=directory, check=True, stdout=subprocess.DEVNULL)
    return read_bytes(table)


SMALL_DISK_SCRIPT = 'mount -t tmpfs -o size="$1"k tmpfs "$2" && shift 2 && exec "$@"'


def on_small_disk(directory, kilobytes, command):
    """COMMAND run with a file system of KILOBYTES mounted on the empty DIRECTORY: a
    tmpfs in a user and mount namespace of the command's own, so that no privilege
    is needed; it goes with the command."""
    return ["unshare", "--user", "--map-root-user", "--mount", "sh", "-c", SMALL_DISK_SCRIPT, "sh",
            str(kilobytes), directory] + command


def small_disks():
    """Whether on_small_disk works here (unshare installed, user namespaces allowed)."""
    if shutil.which("unshare") is None:
        return False
    probe = tempfile.mkdtemp(prefix="quorin-small-disk.")
    try:
        return subprocess.run(on_small_disk(probe, 64, ["true"]), stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL).returncode == 0
    finally:
        os.rmdir(probe)
