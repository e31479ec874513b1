#!/usr/bin/env python3
"""Prints the speed figures of quorin-predict and quorin-server on this machine:

  1. quorin-predict on the example test chains (examples/data/bin/list_test625,
     sequences from their files): wall time per sequence with --jobs 2, and the
     share of the time the profile search takes;
  2. quorin-server: submission to result of one chain of about 250 residues,
     three times, each a new job, and the profile search's part of it (from the
     server's log);
  3. requests per second of GET /api/jobs/<id> with 20 clients on loopback (wrk);
  4. the server's resident memory, idle after starting and after the jobs.

Usage: bench/pipeline_bench.py DB [CHAIN]     (default CHAIN 6zu5LF0, 247 residues)
Run it on a machine that is otherwise idle: psiblast's time depends on the cores.
"""

import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.request

TOP = os.path.abspath(os.path.join(os.path.dirname(__file__), os.pardir))
# The commands as cmake --build puts them beside the programs.
TOOLS = os.environ.get("QUORIN_BUILD", os.path.join(TOP, "build"))
DATA = os.path.join(TOP, "examples", "data")
sys.path.insert(0, os.path.join(TOP, "python"))
from quorin import formats  # noqa: E402


def chain_fasta(path, chains):
    with open(path, "w") as handle:
        for chain in chains:
            letters = formats.read_residue_letters(os.path.join(DATA, chain, "freqccwG"))
            handle.write(formats.fasta_record(chain, letters))
    return path


def predict_figures(database, work):
    chains = formats.read_identifiers(os.path.join(DATA, "bin", "list_test625"))
    fasta = chain_fasta(os.path.join(work, "test.fasta"), chains)
    started = time.monotonic()
    result = subprocess.run([sys.executable, os.path.join(TOOLS, "quorin-predict"), "--db", database,
                             "--jobs", "2", fasta, os.path.join(work, "predicted")],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    wall = time.monotonic() - started
    if result.returncode != 0:
        sys.exit("quorin-predict failed: %s" % result.stderr)
    times = [(float(profile), float(total)) for profile, total in
             re.findall(r"profile ([0-9.]+) s of ([0-9.]+) s", result.stdout)]
    residues = sum(len(formats.read_residue_letters(os.path.join(DATA, c, "freqccwG"))) for c in chains)
    profile, total = sum(p for p, _ in times), sum(t for _, t in times)
    print("quorin-predict, %d test chains (%d residues), --jobs 2, %d cores:" % (len(chains), residues,
                                                                              os.cpu_count()))
    print("  wall %.1f s, %.1f s per sequence; profile search %.0f%% of the sequences' time "
          "(%.1f of %.1f s)" % (wall, wall / len(chains), 100 * profile / total, profile, total))


class Server:
    def __init__(self, database, state):
        self.log = state + ".log"
        with open(self.log, "w") as log:
            self.process = subprocess.Popen([sys.executable, os.path.join(TOOLS, "quorin-server"), "--port", "0",
                                             "--db", database, "--state", state, "--max-queue", "100"],
                                            stdout=subprocess.PIPE, stderr=log, text=True)
        self.url = re.search(r"(http://\S+?)/? ", self.process.stdout.readline()).group(1)

    def profile_seconds(self, job):
        with open(self.log) as log:
            return float(re.search(r"job %s: .*profile ([0-9.]+) s" % job[:8], log.read()).group(1))

    def call(self, path, body=None):
        request = urllib.request.Request(self.url + path, data=body and json.dumps(body).encode(),
                                         headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(request) as answer:
            return json.loads(answer.read())

    def rss_mib(self):
        with open("/proc/%d/status" % self.process.pid) as handle:
            return int(re.search(r"VmRSS:\s+(\d+)", handle.read()).group(1)) / 1024

    def stop(self):
        self.process.terminate()
        self.process.wait()


def server_figures(database, work, chain):
    server = Server(database, os.path.join(work, "state"))
    try:
        time.sleep(2)
        idle = server.rss_mib()
        letters = formats.read_residue_letters(os.path.join(DATA, chain, "freqccwG"))
        print("quorin-server, one chain of %d residues (%s), three jobs one after the other:"
              % (len(letters), chain))
        for _ in range(3):
            started = time.monotonic()
            job = server.call("/api/jobs", {"fasta": formats.fasta_record(chain, letters)})["id"]
            while server.call("/api/jobs/" + job)["status"] not in ("done", "failed"):
                time.sleep(0.05)
            result = time.monotonic() - started
            profile = server.profile_seconds(job)
            print("  submission to result %.1f s, of which the profile search %.1f s (%.0f%%)"
                  % (result, profile, 100 * profile / result))
        if shutil.which("wrk"):
            wrk = subprocess.run(["wrk", "-t2", "-c20", "-d10s", "%s/api/jobs/%s" % (server.url, job)],
                                 stdout=subprocess.PIPE, text=True, check=True).stdout
            rate = re.search(r"Requests/sec:\s+([0-9.]+)", wrk).group(1)
            latency = re.search(r"Latency\s+(\S+)", wrk).group(1)
            print("  GET /api/jobs/<id>, 20 clients (wrk -t2 -c20 -d10s): %s requests/s, mean latency %s"
                  % (rate, latency))
        else:
            print("  wrk missing (apt-get install wrk): no request rate")
        print("  resident memory: %.0f MiB idle after starting, %.0f MiB after the job and the requests"
              % (idle, server.rss_mib()))
    finally:
        server.stop()


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    work = tempfile.mkdtemp(prefix="quorin-pipeline-bench.")
    try:
        predict_figures(sys.argv[1], work)
        server_figures(sys.argv[1], work, sys.argv[2] if len(sys.argv) == 3 else "6zu5LF0")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
