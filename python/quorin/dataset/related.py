"""Related chains, their clusters and the split into training and test chains.

Two chains are related when an all-against-all search with mmseqs2 aligns them
with an E-value at most MAX_EVALUE, or with identical residues over at least
MIN_IDENTITY of the shorter chain. Clusters are the connected components of
that relation, so no two chains of different clusters are related, and the
split moves whole clusters: no test chain has a relative among the training
chains.
"""

import hashlib
import os
import shutil
import subprocess

from quorin import formats
from quorin.tool import ToolError

PACKAGE = "mmseqs2"
PROGRAM = "mmseqs"
# Reported alignments reach well past MAX_EVALUE, since a short chain can share
# MIN_IDENTITY of its residues with another at a modest E-value.
REPORTED_EVALUE = 10.0
# Identity as the share of the shorter chain's residues (--seq-id-mode 1); the
# whole alignment must be computed for it (--alignment-mode 3).
COLUMNS = ["query", "target", "evalue", "fident"]


class SearchError(ToolError):
    pass


class Relatedness:
    def __init__(self, max_evalue=1e-3, min_identity=0.30, sensitivity=7.5, threads=1):
        self.max_evalue = max_evalue
        self.min_identity = min_identity
        self.sensitivity = sensitivity
        self.threads = threads


def search(sequences, work, settings):
    """The hit table of SEQUENCES (identifier -> sequence) against themselves."""
    fasta = os.path.join(work, "chains.fasta")
    with open(fasta, "w") as handle:
        handle.writelines(formats.fasta_record(identifier, sequence)
                          for identifier, sequence in sorted(sequences.items()))
    hits = os.path.join(work, "hits.tsv")
    scratch = os.path.join(work, "mmseqs")
    command = [PROGRAM, "easy-search", fasta, fasta, hits, scratch,
               "-e", repr(REPORTED_EVALUE), "-s", repr(settings.sensitivity),
               "--max-seqs", str(max(300, len(sequences))),
               "--alignment-mode", "3", "--seq-id-mode", "1",
               "--format-output", ",".join(COLUMNS),
               "--threads", str(settings.threads), "-v", "1"]
    try:
        result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    except OSError as error:
        raise SearchError("cannot run %s (Debian package %s): %s" % (PROGRAM, PACKAGE, error))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    if result.returncode != 0:
        lines = [line for line in result.stdout.splitlines() if line.strip()]
        raise SearchError("%s easy-search failed (status %d): %s"
                          % (PROGRAM, result.returncode, lines[-1] if lines else "no message"))
    return hits


def related_pairs(hits, settings):
    """Pairs (a, b) of different chains related by a hit of the table HITS."""
    pairs = set()
    with open(hits) as handle:
        for number, line in enumerate(handle, 1):
            fields = line.split("\t")
            try:
                query, target, evalue, identity = fields[0], fields[1], float(fields[2]), float(fields[3])
            except (IndexError, ValueError):
                raise SearchError("%s:%d: expected %s, found %s"
                                  % (hits, number, " ".join(COLUMNS), formats.quoted(line)))
            if query != target and (evalue <= settings.max_evalue or identity >= settings.min_identity):
                pairs.add((query, target))
    return pairs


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
    seed shuffles, each taken while the list stays within FRACTION of all chains."""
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
