# From a folder of PDB and mmCIF files to a data directory that quorin3 and
# quorin6 train on. See docs/dataset.md. quorin-dataset runs it; config keys:
# structures, outdir (required), db, min_length, max_length, max_breaks,
# max_evalue, min_identity, sensitivity, test_fraction, seed, iterations,
# evalue, profile_threads, search_threads, profile_runtime, profile_mem_mb,
# entries (a mapping of structure files to the entry names their chains take).
#
# read      the structure files, a job per bucket of files: chains, DSSP labels
# select    the chains kept (length, breaks, one of each identifier and sequence)
# relate    the all-against-all search, clusters, the split
# protein   a job per kept chain: its profiles and sec.dat in outdir/<id>/
# collect   the lists, chains.tsv, dropped.tsv, proteins.txt, summary.txt

import hashlib
import os


include: "common.smk"


from quorin.dataset import chains, filters, tables  # noqa: E402


def number(key, default, low, high):
    text = setting(key, default)
    try:
        value = float(text)
    except ValueError:
        value = None
    if value is None or not low <= value <= high:
        raise WorkflowError("config key '%s' must be a number from %g to %g, not '%s'"
                            % (key, low, high, text))
    return value


STRUCTURES = os.path.abspath(setting("structures"))
OUTDIR = os.path.abspath(setting("outdir"))
WORK = os.path.join(OUTDIR, ".work")
DATABASE = setting("db", os.environ.get("QUORIN_DB"))
LIMITS = [whole_number("min_length", 30, 1), whole_number("max_length", 1000, 1),
          whole_number("max_breaks", 4, 0)]
problem = filters.limits_problem(filters.Limits(*LIMITS))
if problem:
    raise WorkflowError("min_length, max_length: %s" % problem)
RELATEDNESS = [number("max_evalue", 1e-3, 0, 1e6), number("min_identity", 0.3, 0, 1),
               number("sensitivity", 7.5, 1, 7.5)]
SPLIT = [number("test_fraction", 0.2, 0, 1), whole_number("seed", 1, 0)]
PROFILE = [whole_number("iterations", 3, 1), number("evalue", 1e-3, 1e-300, 1e6)]
STEP = os.path.join(WORKFLOW_DIR, "scripts", "dataset_step.py")

if not os.path.isdir(STRUCTURES):
    raise WorkflowError("structures: %s is not a directory" % STRUCTURES)


def bucket_of(source):
    """Files go into 256 buckets by their name, one job each, so that a file added
    later re-reads its own bucket only."""
    return hashlib.sha256(source.encode("utf-8", "surrogateescape")).hexdigest()[:2]


BUCKETS = {}
for source in chains.structure_files(STRUCTURES):
    BUCKETS.setdefault(bucket_of(source), []).append(source)
if not BUCKETS:
    raise WorkflowError("structures: no PDB or mmCIF file (%s, also gzipped) under %s"
                        % (" ".join(chains.SUFFIXES), STRUCTURES))
FILES = sum(len(sources) for sources in BUCKETS.values())
# Names the user gives the entries of files: file relative to STRUCTURES -> name.
ENTRIES = config.get("entries", {})
if not isinstance(ENTRIES, dict):
    raise WorkflowError("config key 'entries' must map structure files to entry names")


def work(*parts):
    return os.path.join(WORK, *parts)


def out(*parts):
    return os.path.join(OUTDIR, *parts)


wildcard_constraints:
    bucket="[0-9a-f]{2}",
    id="[A-Za-z0-9_][A-Za-z0-9._-]*",

localrules: all, select, database, collect


rule all:
    input:
        out("summary.txt"),


rule read:
    output:
        chains=work("read", "{bucket}.chains.jsonl"),
        drops=work("read", "{bucket}.drops.jsonl"),
    params:
        root=STRUCTURES,
        sources=lambda wc: BUCKETS[wc.bucket],
        entries=lambda wc: {source: ENTRIES[source] for source in BUCKETS[wc.bucket] if source in ENTRIES},
    benchmark:
        work("benchmarks", "read", "{bucket}.tsv")
    script:
        STEP


checkpoint select:
    input:
        expand(work("read", "{bucket}.chains.jsonl"), bucket=sorted(BUCKETS)),
    output:
        selected=work("selected.jsonl"),
        drops=work("select.drops.jsonl"),
    params:
        limits=LIMITS,
        chain_dir=work("chains"),
    benchmark:
        work("benchmarks", "select", "all.tsv")
    script:
        STEP


rule relate:
    input:
        work("selected.jsonl"),
    output:
        work("split.tsv"),
    params:
        relatedness=RELATEDNESS,
        split=SPLIT,
    threads: whole_number("search_threads", 4, 1)
    benchmark:
        work("benchmarks", "relate", "all.tsv")
    script:
        STEP


# A failing database would fail every chain: it is checked once, first.
rule database:
    output:
        work("database.txt"),
    params:
        db=DATABASE,
    script:
        STEP


rule protein:
    input:
        chain=work("chains", "{id}.json"),
        database=work("database.txt"),
    output:
        work("status", "{id}.json"),
    params:
        db=DATABASE,
        profile=PROFILE,
        outdir=OUTDIR,
    threads: whole_number("profile_threads", 1, 1)
    resources:
        runtime=whole_number("profile_runtime", 60, 1),
        mem_mb=whole_number("profile_mem_mb", 4000, 1),
    benchmark:
        work("benchmarks", "profile", "{id}.tsv")
    script:
        STEP


def statuses(wildcards):
    """The status of every kept chain, known once select has run."""
    selected = checkpoints.select.get().output.selected
    return [work("status", chain.identifier + ".json") for chain in tables.read_chains(selected)]


rule collect:
    input:
        statuses=statuses,
        selected=work("selected.jsonl"),
        read_drops=expand(work("read", "{bucket}.drops.jsonl"), bucket=sorted(BUCKETS)),
        select_drops=work("select.drops.jsonl"),
        split=work("split.tsv"),
    output:
        summary=out("summary.txt"),
        tables=[out(name) for name in ("chains.tsv", "dropped.tsv", "proteins.txt",
                                       os.path.join("bin", "list_train5527"),
                                       os.path.join("bin", "list_test625"))],
    params:
        outdir=OUTDIR,
        files=FILES,
        status_dir=work("status"),
        benchmarks=work("benchmarks"),
    script:
        STEP
