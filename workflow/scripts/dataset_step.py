"""One step of dataset.smk, run by Snakemake's script directive: the rule's name
picks the step of quorin.dataset.steps, and its input, output and params are
handed over as plain paths, numbers and lists."""

import os
import sys

# The package stands two levels above this script's folder, in python/, in the
# source tree and in an installation alike. Found from here rather than handed
# over as a parameter, so that a run continued by another checkout or
# installation does not count as changed.
sys.path.insert(0, os.path.join(snakemake.scriptdir, os.pardir, os.pardir, "python"))  # noqa: F821
from quorin import tool  # noqa: E402
from quorin.dataset import filters, related, steps  # noqa: E402
from quorin import pipeline  # noqa: E402


def run(job):
    if job.rule == "read":
        steps.read(job.params.root, job.params.sources, job.params.entries, job.output.chains,
                   job.output.drops)
    elif job.rule == "select":
        steps.select(list(job.input), filters.Limits(*job.params.limits), job.output.selected,
                     job.output.drops, job.params.chain_dir)
    elif job.rule == "relate":
        max_evalue, min_identity, sensitivity = job.params.relatedness
        fraction, seed = job.params.split
        settings = related.Relatedness(max_evalue, min_identity, sensitivity, job.threads)
        steps.relate(job.input[0], settings, fraction, seed, job.output[0])
    elif job.rule == "database":
        steps.check_database(job.params.db, job.output[0])
    elif job.rule == "protein":
        iterations, evalue = job.params.profile
        settings = pipeline.search_settings(job.params.db, job.threads, iterations, evalue)
        steps.protein(job.input.chain, settings, job.params.outdir, job.output[0])
    elif job.rule == "collect":
        steps.collect(job.params.outdir, job.params.files, job.input.selected, job.input.read_drops,
                      job.input.select_drops, job.input.split, job.params.status_dir,
                      job.params.benchmarks)
    else:
        raise SystemExit("dataset_step.py: no step for rule %s" % job.rule)


try:
    run(snakemake)  # noqa: F821
except (tool.ToolError, OSError) as error:
    sys.stderr.write("%s: %s\n" % (snakemake.rule, error))  # noqa: F821
    sys.exit(1)
