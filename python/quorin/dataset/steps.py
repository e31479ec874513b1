"""The steps of the workflow dataset.smk, each a function of the paths and
settings that Snakemake hands over: read, select, relate, protein, collect."""

import glob
import json
import os
import shutil
import tempfile

from quorin import formats, tool
from quorin.dataset import chains as chains_module, filters, protein as protein_module, related, tables
from quorin.dataset.chains import Drop
from quorin.profile import search

# Drops of a whole file (no chain) are not chains read.
NO_CHAIN = chains_module.NO_CHAIN
# The steps whose times the summary gives, in the order they run.
TIMED_STEPS = ("read", "select", "relate", "profile")


def read(root, sources, entries, chains_path, drops_path):
    """The chains and drops of the structure files SOURCES (relative to ROOT), the
    chains of a file in ENTRIES named after the entry name given there."""
    found, dropped = [], []
    for source in sources:
        chains, drops = chains_module.read_chains(os.path.join(root, source), source, entries.get(source))
        found.extend(chains)
        dropped.extend(drops)
    tables.write_jsonl(chains_path, found)
    tables.write_jsonl(drops_path, dropped)


def write_if_changed(path, text):
    """Leaves a file whose content is TEXT as it is, so that its time stamp tells
    Snakemake that the chain's own data did not change."""
    try:
        with open(path) as handle:
            if handle.read() == text:
                return
    except FileNotFoundError:
        pass
    tool.write_whole(path, text, ".quorin-dataset.")


def select(chain_paths, limits, selected_path, drops_path, chain_dir):
    """The kept chains, one file each in CHAIN_DIR and all in SELECTED_PATH."""
    found = [chain for path in chain_paths for chain in tables.read_chains(path)]
    kept, drops = filters.select(found, limits)
    os.makedirs(chain_dir, exist_ok=True)
    for chain in kept:
        write_if_changed(os.path.join(chain_dir, chain.identifier + ".json"),
                         json.dumps(chain.__dict__, sort_keys=True) + "\n")
    tables.write_jsonl(drops_path, drops)
    tables.write_jsonl(selected_path, kept)


def relate(selected_path, settings, fraction, seed, split_path):
    """Each kept chain's cluster and set, as the TSV id, cluster, set."""
    chains = tables.read_chains(selected_path)
    sequences = {chain.identifier: chain.sequence for chain in chains}
    pairs = set()
    if len(sequences) > 1:
        work = tempfile.mkdtemp(prefix=".quorin-dataset-search.", dir=os.path.dirname(split_path))
        try:
            hits = related.search(sequences, work, settings) \
                + related.pairwise_search(sequences, work, settings)
            pairs = related.related_pairs(hits, settings)
        finally:
            shutil.rmtree(work, ignore_errors=True)
    cluster_of = related.clusters(sorted(sequences), pairs)
    test = related.test_chains(cluster_of, fraction, seed)
    rows = [[i, cluster_of[i], "test" if i in test else "train"] for i in sorted(cluster_of)]
    tool.write_whole(split_path, tables.tsv(["id", "cluster", "set"], rows), ".quorin-dataset.")


def check_database(database, output):
    """Fails unless BLAST can open the database; writes its resolved name."""
    database = search.resolve_database(database)
    search.check_database(database)
    tool.write_whole(output, database + "\n", ".quorin-dataset.")


def protein(chain_path, settings, outdir, status_path):
    """The chain's protein directory, and its status: None or why it failed. The
    stamp of what the directory was made of lies in made/ beside status/ (not a
    parameter of the job, so that data directories made before stamps existed do
    not count as changed)."""
    chain = tables.read_chains(chain_path)[0]
    made = os.path.join(os.path.dirname(os.path.dirname(status_path)), "made", chain.identifier + ".json")
    reason = protein_module.make(chain.identifier, chain.sequence, chain.codes, settings, outdir, made)
    tool.write_whole(status_path, json.dumps({"reason": reason}) + "\n", ".quorin-dataset.")


def step_seconds(benchmarks):
    """Step -> (jobs, seconds summed over them) from Snakemake's benchmark files."""
    times = {}
    for step in TIMED_STEPS:
        jobs, seconds = 0, 0.0
        for path in glob.glob(os.path.join(glob.escape(benchmarks), step, "*.tsv")):
            with open(path) as handle:
                lines = handle.read().splitlines()
            if len(lines) > 1:
                jobs += 1
                seconds += float(lines[1].split("\t")[0])
        if jobs:
            times[step] = (jobs, seconds)
    return times


def summary(outdir, files, kept, test, cluster_of, read_drops, drops, times):
    whole_files = sum(1 for d in read_drops if d.chain == NO_CHAIN)
    kinds = {}
    for drop in drops:
        kinds[drop.kind] = kinds.get(drop.kind, 0) + 1
    lines = [
        "data directory        %s" % outdir,
        "structure files       %d (%d without a chain: not a regular file, unreadable, no atoms)"
        % (files, whole_files),
        "chains read           %d" % (len(kept) + len(drops) - whole_files),
        "kept                  %d: %d train (%s), %d test (%s), %d clusters"
        % (len(kept), len(kept) - len(test), tables.TRAIN_LIST, len(test), tables.TEST_LIST,
           len(set(cluster_of[c.identifier] for c in kept))),
        "dropped               %d (dropped.tsv)" % len(drops),
    ]
    lines += ["  %-20s%d" % (kind, count) for kind, count in sorted(kinds.items(), key=lambda k: (-k[1], k[0]))]
    if times:
        lines.append("time per step         " + ", ".join(
            "%s %.1f s (%d job%s)" % (step, seconds, jobs, "" if jobs == 1 else "s")
            for step, (jobs, seconds) in times.items()))
    return "\n".join(lines) + "\n"


def collect(outdir, files, selected_path, read_drop_paths, select_drops_path, split_path,
            status_dir, benchmarks):
    """The tables of the data directory and the summary, from every step's results."""
    chains = tables.read_chains(selected_path)
    read_drops = [drop for path in read_drop_paths for drop in tables.read_drops(path)]
    drops = read_drops + tables.read_drops(select_drops_path)
    rows = formats.read_tsv(split_path)
    cluster_of = {row["id"]: row["cluster"] for row in rows}
    test = {row["id"] for row in rows if row["set"] == "test"}
    kept = []
    for chain in chains:
        with open(os.path.join(status_dir, chain.identifier + ".json")) as handle:
            reason = json.load(handle)["reason"]
        if reason is None:
            kept.append(chain)
        else:
            drops.append(Drop(chain.source, chain.name or "_", reason))
    test &= {chain.identifier for chain in kept}
    tables.write_data_tables(outdir, kept, drops, cluster_of, test)
    text = summary(outdir, files, kept, test, cluster_of, read_drops, drops, step_seconds(benchmarks))
    tool.write_whole(os.path.join(outdir, "summary.txt"), text, ".quorin-dataset.")
