#!/usr/bin/env python3
"""Prints how long quorin-predict takes to stop after Ctrl-C while psiblast runs.

It makes its own inputs in a temporary directory: a protein BLAST database of
random sequences (uniform residues, 100 to 500 long) built with makeblastdb, of
RESIDUES residues in all, and a FASTA of the four example chains 1viiA, 1ejgA,
1a8oA and 2sdfA and two unrelated sequences. Then, RUNS times, it starts
quorin-predict --jobs 2 on them in a session of its own, waits until a psiblast
search has run for a second, sends SIGINT to the whole process group (as Ctrl-C
in a terminal does) and prints, for each run: whether psiblast was running at
the signal, the seconds from the signal to quorin-predict's end, its exit
status, whether a Python traceback was printed, whether OUTDIR/summary.tsv
exists, how many processes of the group are left a moment later, and any hidden
files left in OUTDIR and its sequences' directories but the lock file, which
stays by design.

Usage: bench/predict_stop_bench.py [--residues N] [--runs N]
       (defaults: 165 million residues, the size of the database quorin-make-db
       makes, which makeblastdb builds in well under a minute, and 3 runs)
Settings (environment): QUORIN_BUILD  build directory (default: build/ of this tree)
"""

import argparse
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time

TOP = os.path.abspath(os.path.join(os.path.dirname(__file__), os.pardir))
BUILD = os.environ.get("QUORIN_BUILD", os.path.join(TOP, "build"))
sys.path.insert(0, os.path.join(TOP, "tests", "python"))
import support  # noqa: E402

CHAINS = ["1viiA", "1ejgA", "1a8oA", "2sdfA"]
AMINO_ACIDS = b"ACDEFGHIKLMNPQRSTVWY"


def random_database(directory, residues, seed=1):
    """A BLAST database of random proteins of RESIDUES residues in all; its path."""
    generator = random.Random(seed)
    # Each random byte below 240 names one of the 20 residues, evenly.
    table = bytes(AMINO_ACIDS[value % 20] for value in range(240)) + b"?" * 16
    source = os.path.join(directory, "random.fasta")
    with open(source, "wb") as handle:
        written, number = 0, 0
        while written < residues:
            length = min(generator.randint(100, 500), residues - written)
            letters = b""
            while len(letters) < length:
                letters += os.urandom(2 * length).translate(table).replace(b"?", b"")
            number += 1
            handle.write(b">random%d\n%s\n" % (number, letters[:length]))
            written += length
    subprocess.run(["makeblastdb", "-in", source, "-dbtype", "prot", "-out", os.path.join(directory, "random")],
                   check=True, stdout=subprocess.DEVNULL)
    os.remove(source)
    return os.path.join(directory, "random"), number


def half_made(outdir):
    """Hidden files or directories a run left in OUTDIR or its sequences' directories
    (the lock file stays by design)."""
    found = []
    for directory, names, files in os.walk(outdir):
        found += [os.path.relpath(os.path.join(directory, name), outdir) for name in names + files
                  if name.startswith(".") and name != ".quorin-predict-lock"]
        names[:] = [name for name in names if not name.startswith(".")]
    return found


def group_members(group):
    """Process ids of the processes in process group GROUP."""
    found = subprocess.run(["pgrep", "-g", str(group)], stdout=subprocess.PIPE, text=True)
    return found.stdout.split()


def psiblast_running(group):
    return subprocess.run(["pgrep", "-g", str(group), "psiblast"], stdout=subprocess.DEVNULL).returncode == 0


def stop_once(database, fasta, outdir):
    """One run stopped by SIGINT; (psiblast running at the signal, seconds to stop,
    exit status, traceback printed, summary.tsv written, processes left, hidden
    files left)."""
    run = subprocess.Popen([os.path.join(BUILD, "quorin-predict"), "--db", database, "--jobs", "2",
                            fasta, outdir],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, start_new_session=True)
    while not psiblast_running(run.pid):
        if run.poll() is not None:
            raise SystemExit("quorin-predict ended (status %d) before psiblast ran:\n%s"
                             % (run.returncode, run.communicate()[1]))
        time.sleep(0.05)
    time.sleep(1.0)
    searching = psiblast_running(run.pid)
    started = time.monotonic()
    os.killpg(run.pid, signal.SIGINT)
    _, stderr = run.communicate()
    stopped = time.monotonic() - started
    time.sleep(0.2)
    left = group_members(run.pid)
    for pid in left:
        os.kill(int(pid), signal.SIGKILL)
    summary = os.path.exists(os.path.join(outdir, "summary.tsv"))
    return searching, stopped, run.returncode, "Traceback" in stderr, summary, len(left), half_made(outdir)


def yes(flag):
    return "yes" if flag else "no"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--residues", type=int, default=165_000_000)
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="quorin-predict-stop.")
    try:
        started = time.monotonic()
        database, sequences = random_database(work, args.residues)
        print("database: %d random proteins, %d residues, made in %.1f s"
              % (sequences, args.residues, time.monotonic() - started))
        fasta = support.fasta(os.path.join(work, "query.fasta"),
                              [(chain, support.example_sequence(chain)) for chain in CHAINS]
                              + sorted(support.OTHERS.items()))
        print("%-4s %9s %14s %12s %10s %12s %15s %s" % (
            "run", "psiblast", "stop took (s)", "exit status", "traceback", "summary.tsv", "processes left",
            "hidden files left"))
        for number in range(1, args.runs + 1):
            searching, stopped, status, traceback, summary, left, hidden = stop_once(
                database, fasta, os.path.join(work, "out%d" % number))
            print("%-4d %9s %14.2f %12d %10s %12s %15d %s" % (
                number, yes(searching), stopped, status, yes(traceback), yes(summary), left, hidden or "none"))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
