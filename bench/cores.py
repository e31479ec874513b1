#!/usr/bin/env python3
"""What more cores would give a training epoch: a prediction, not a measurement.

Measures on one thread how an epoch's work divides (the computing alone with
PROGRAM_compute_bench, the reading alone with PROGRAM_read_bench, the lengths
of the training proteins from their "sec.dat"), then predicts the epoch on N
cores from how each part is shared in a run:

  shared layer by layer   the first-stage training: a protein's update must
                          land before the next protein's forward pass, so the
                          team shares each protein in blocks of 48 residues
                          (forward pass and error terms) and of 48 rows of w1
                          (gradient); meanwhile one thread reads the next
                          protein, and then joins in;
  whole proteins          the second-stage pass's first-stage forward pass and
                          the test pass, each protein on one thread, with
                          their reading;
  one thread, in order    the second stage's own training, on the calling
                          thread, protein after protein.

Per training protein the first-stage pass then takes the longest of: the
reading of the next protein; the training and that reading spread over N
threads; the forward half of the training over at most as many threads as
the protein has blocks of residues, plus the gradient half over at most as
many as w1 has blocks of rows. The other passes take the longer of the
in-order second stage and all their work spread over N threads. The model
knows nothing of waits, the cost of handing work on, or caches and memory
shared by more cores, so (a) is an upper bound on what the engine's design
allows; (b) adds the processor time that each kind of piece took beyond its
work on two threads (QUORIN_TEAM_TIMES), as if it stayed the same on more.
Beside the 1- and 2-core predictions stand whole epochs measured here.

Usage: bench/cores.py DATA_DIR [--build BUILD] [--program quorin3|quorin6] [--cores 1,2,8,32]
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile
import time
from pathlib import Path

BLOCK = 48  # the blocks of residues and of rows of w1 that the team takes


def run(command, env=None):
    return subprocess.run(command, check=True, capture_output=True, text=True,
                          env={**os.environ, **(env or {})}).stdout


def one_thread_parts(build, program, data):
    env = {"OMP_NUM_THREADS": "1"}
    compute = run([f"{build}/bench/{program}_compute_bench", data, "1"], env)
    m = re.search(r"first-stage training ([\d.]+) s, second-stage training ([\d.]+) s "
                  r"\(the second stage itself ([\d.]+) s\), test ([\d.]+) s", compute)
    n = re.search(r"first-stage inputs: (\d+)", compute)
    if not m or not n:
        sys.exit(f"cores.py: unexpected output of {program}_compute_bench:\n{compute}")
    first, second, itself, test = map(float, m.groups())
    inputs = int(n.group(1))
    reading = run([f"{build}/bench/{program}_read_bench", data, "1"], env)
    r = re.search(r"([\d.]+) s per epoch", reading)
    if not r:
        sys.exit(f"cores.py: unexpected output of {program}_read_bench:\n{reading}")
    return first, second - itself, itself, test, float(r.group(1)), inputs


def listed(data, name):
    return [line.strip() for line in (Path(data) / "bin" / name).read_text().splitlines() if line.strip()]


def length(data, identifier):
    with open(Path(data) / identifier / "sec.dat", "rb") as f:
        return sum(1 for line in f if line.strip())


def epoch(build, program, data, threads):
    """Seconds of one whole training epoch, and the team's times (standard error)."""
    with tempfile.TemporaryDirectory() as out:
        for d in ("test_rst$O$", "WGT$O$"):
            os.mkdir(os.path.join(out, d))
        env = {**os.environ, "QUORIN_DATA_ROOT": data.rstrip("/") + "/", "QUORIN_TRAIN_OUT_ROOT": out + "/",
               "QUORIN_NEPOCH": "1", "OMP_NUM_THREADS": str(threads), "QUORIN_TEAM_TIMES": "1"}
        start = time.monotonic()
        done = subprocess.run([f"{build}/{program}", "train", "run"], cwd=out, env=env, check=True,
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        return time.monotonic() - start, done.stderr


def worked(team_times, kind):
    """Processor seconds the team spent on a kind of piece: every thread's work."""
    m = re.search(rf"^\s*{kind}\s.*thread 0 worked ([\d.]+) s.*the others worked ([\d.]+) s", team_times, re.M)
    if not m:
        sys.exit(f"cores.py: no times of '{kind}' in the team's times:\n{team_times}")
    return float(m.group(1)) + float(m.group(2))


def main():
    top = Path(__file__).resolve().parent.parent
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("data")
    parser.add_argument("--build", default=str(top / "build"))
    parser.add_argument("--program", default="quorin3", choices=("quorin3", "quorin6"))
    parser.add_argument("--cores", default="1,2,8,32")
    a = parser.parse_args()
    cores = [int(c) for c in a.cores.split(",")]

    first, forward, itself, test, reading, inputs = one_thread_parts(a.build, a.program, a.data)
    train_ids, test_ids = listed(a.data, "list_train5527"), listed(a.data, "list_test625")
    lengths = [length(a.data, i) for i in train_ids]
    residues = sum(lengths) or 1
    # Each pass reads every protein of its list; a protein's reading and
    # training go with its length.
    reads = 2 * len(train_ids) + len(test_ids)
    read_first = reading * len(train_ids) / reads
    read_rest = reading - read_first
    whole = forward + test + read_rest
    one = first + read_first + whole + itself
    row_blocks = -(-inputs // BLOCK) + 1  # and the output layer's

    print(f"{a.program}, one thread, {len(train_ids)} + {len(test_ids)} proteins: an epoch's work {one:.2f} s")
    for name, seconds in (("first-stage training, shared layer by layer", first),
                          ("reading beside it, one protein ahead", read_first),
                          ("whole proteins (forward passes, test, their reading)", whole),
                          ("second stage's own training, one thread in order", itself)):
        print(f"  {name:55s} {seconds:7.3f} s  {100 * seconds / one:5.1f} %")

    def predicted(n, shared_cost=1.0, whole_cost=1.0):
        t = 0.0
        for k, length_k in enumerate(lengths):
            share = length_k / residues
            train = first * share * shared_cost
            ahead = read_first * shared_cost * (lengths[k + 1] / residues if k + 1 < len(lengths) else 0)
            blocks = max(1, -(-length_k // BLOCK))
            t += max(ahead, (train + ahead) / n, train / 2 / min(n, blocks) + train / 2 / min(n, row_blocks))
        return t + max(itself * whole_cost, (whole + itself) * whole_cost / n)

    # On two threads the team's times show how much more processor time each
    # kind of piece took than its work on one thread: waits, handing on, and
    # caches and memory shared by two cores.
    one_measured, _ = epoch(a.build, a.program, a.data, 1)
    two_measured, team_times = epoch(a.build, a.program, a.data, 2)
    shared_cost = worked(team_times, "training") / (first + read_first)
    whole_cost = worked(team_times, "proteins") / (whole + itself)
    measured = {1: one_measured, 2: two_measured}
    print(f"on two threads (team's times) the shared first-stage pass took {shared_cost:.2f} times its work "
          f"in processor time, the whole-protein passes {whole_cost:.2f} times")
    print("predicted epoch: (a) from the work alone; (b) with those costs of two threads, as if they did not grow")
    for n in cores:
        t = predicted(n)
        line = f"  {n:3d} cores: (a) {t:6.2f} s, {one / t:5.2f} times"
        if n > 1:
            c = predicted(n, shared_cost, whole_cost)
            line += f"; (b) {c:6.2f} s, {one / c:5.2f} times"
        if n in measured:
            line += f"; measured {measured[n]:.2f} s"
        print(line)


if __name__ == "__main__":
    main()
