"""Related chains, their clusters and the split into training and test chains.

Two chains are related when an alignment of the two has an E-value at most
MAX_EVALUE, or identical residues over at least MIN_IDENTITY of the shorter
chain. That rule is what the split promises, and two searches with a margin
stand behind it: an all-against-all search with mmseqs2 (sensitive, but its
prefilter misses some remote pairs) and one with blastp that aligns every pair
of chains on its own, as a check of a split with blastp would; either relates
two chains at EVALUE_MARGIN times MAX_EVALUE. Clusters are the connected
components of that relation, so no two chains of different clusters are
related, and the split moves whole clusters: no test chain has a relative
among the training chains.
"""

import hashlib
import os
import shutil
import subprocess

from quorin import formats
from quorin.tool import ToolError

PACKAGE = "mmseqs2"
PROGRAM = "mmseqs"
BLASTP = "blastp"
# Reported alignments reach well past MAX_EVALUE, since a short chain can share
# MIN_IDENTITY of its residues with another at a modest E-value.
REPORTED_EVALUE = 10.0
# Two programs, or one program run another way, score a pair with E-values that
# differ by a few times: the searches relate chains at ten times the promised
# E-value, so that no search with the promised one finds a pair across the split.
EVALUE_MARGIN = 10.0
# Identity as the share of the shorter chain's residues (--seq-id-mode 1); the
# whole alignment must be computed for it (--alignment-mode 3).
MMSEQS_COLUMNS = ["query", "target", "evalue", "fident"]
BLASTP_COLUMNS = ["qseqid", "sseqid", "evalue", "nident", "qlen", "slen"]


class SearchError(ToolError):
    pass


class Relatedness:
    def __init__(self, max_evalue=1e-3, min_identity=0.30, sensitivity=7.5, threads=1):
        self.max_evalue = max_evalue
        self.min_identity = min_identity
        self.sensitivity = sensitivity
        self.threads = threads


class Hit:
    """An alignment of two chains: its E-value, and its identical residues as a
    share of the shorter chain."""

    def __init__(self, query, target, evalue, identity):
        self.query, self.target, self.evalue, self.identity = query, target, evalue, identity


def write_fasta(path, sequences):
    with open(path, "w") as handle:
        handle.writelines(formats.fasta_record(identifier, sequences[identifier])
                          for identifier in sorted(sequences))
    return path


def failure(program, status, output):
    lines = [line for line in output.splitlines() if line.strip()]
    return SearchError("%s failed (status %d): %s"
                       % (program, status, lines[-1] if lines else "no message"))


def read_hits(path, columns, hit_of):
    """The hits of a table of COLUMNS, each made by HIT_OF from its fields."""
    hits = []
    with open(path) as handle:
        for number, line in enumerate(handle, 1):
            fields = line.rstrip("\n").split("\t")
            try:
                if len(fields) != len(columns):
                    raise ValueError
                hits.append(hit_of(fields))
            except (ValueError, ZeroDivisionError):
                raise SearchError("%s:%d: expected %s, found %s"
                                  % (path, number, " ".join(columns), formats.quoted(line)))
    return hits


def mmseqs_hit(fields):
    return Hit(fields[0], fields[1], float(fields[2]), float(fields[3]))


def blastp_hit(fields):
    identical, query_length, target_length = (int(value) for value in fields[3:6])
    return Hit(fields[0], fields[1], float(fields[2]), identical / min(query_length, target_length))


def search(sequences, work, settings):
    """The mmseqs2 hits of SEQUENCES (identifier -> sequence) against themselves."""
    fasta = write_fasta(os.path.join(work, "chains.fasta"), sequences)
    table = os.path.join(work, "mmseqs.tsv")
    scratch = os.path.join(work, "mmseqs")
    command = [PROGRAM, "easy-search", fasta, fasta, table, scratch,
               "-e", repr(REPORTED_EVALUE), "-s", repr(settings.sensitivity),
               "--max-seqs", str(max(300, len(sequences))),
               "--alignment-mode", "3", "--seq-id-mode", "1",
               "--format-output", ",".join(MMSEQS_COLUMNS),
               "--threads", str(settings.threads), "-v", "1"]
    try:
        result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    except OSError as error:
        raise SearchError("cannot run %s (Debian package %s): %s" % (PROGRAM, PACKAGE, error))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    if result.returncode != 0:
        raise failure(PROGRAM + " easy-search", result.returncode, result.stdout)
    return read_hits(table, MMSEQS_COLUMNS, mmseqs_hit)


def pairwise_search(sequences, work, settings):
    """The blastp hits of every chain against every other, each pair aligned on
    its own (-subject): the E-values do not grow with the number of chains. The
    queries are cut into one piece per thread, run side by side."""
    identifiers = sorted(sequences)
    subjects = write_fasta(os.path.join(work, "subjects.fasta"), sequences)
    pieces = max(1, min(settings.threads, len(identifiers)))
    jobs = []
    for piece in range(pieces):
        part = {i: sequences[i] for i in identifiers[piece::pieces]}
        query = write_fasta(os.path.join(work, "query%d.fasta" % piece), part)
        table = os.path.join(work, "blastp%d.tsv" % piece)
        command = [BLASTP, "-query", query, "-subject", subjects, "-evalue", repr(REPORTED_EVALUE),
                   "-max_target_seqs", str(max(500, len(identifiers))),
                   "-outfmt", "6 " + " ".join(BLASTP_COLUMNS), "-out", table]
        try:
            jobs.append((table, subprocess.Popen(command, stdout=subprocess.PIPE,
                                                 stderr=subprocess.STDOUT, text=True)))
        except OSError as error:
            raise SearchError("cannot run %s (Debian package ncbi-blast+): %s" % (BLASTP, error))
    hits = []
    for table, job in jobs:
        output, _ = job.communicate()
        if job.returncode != 0:
            raise failure(BLASTP, job.returncode, output)
        hits.extend(read_hits(table, BLASTP_COLUMNS, blastp_hit))
    return hits


def related_pairs(hits, settings):
    """Pairs (a, b) of different chains that a hit relates, with the margin."""
    evalue = settings.max_evalue * EVALUE_MARGIN
    return {(hit.query, hit.target) for hit in hits
            if hit.query != hit.target and (hit.evalue <= evalue or hit.identity >= settings.min_identity)}


def clusters(identifiers, pairs):
    """Identifier -> its cluster, named by its first member in sorted order."""
    parent = {identifier: identifier for identifier in identifiers}

    def root(identifier):
        while parent[identifier] != identifier:
            parent[identifier] = parent[parent[identifier]]
            identifier = parent[identifier]
        return identifier

    for a, b in pairs:
        first, second = sorted((root(a), root(b)))
        parent[second] = first
    return {identifier: root(identifier) for identifier in identifiers}


def test_chains(cluster_of, fraction, seed):
    """The chains of the test list: whole clusters, visited in an order that the
    seed shuffles, each taken while the test list stays within FRACTION of all chains."""
    members = {}
    for identifier, cluster in sorted(cluster_of.items()):
        members.setdefault(cluster, []).append(identifier)
    target = round(fraction * len(cluster_of))

    def shuffled(cluster):
        return hashlib.sha256(("%d %s" % (seed, cluster)).encode()).hexdigest()

    test = []
    for cluster in sorted(members, key=shuffled):
        if len(test) + len(members[cluster]) <= target:
            test.extend(members[cluster])
    return set(test)
