"""The files that carry chains and drops from one step to the next (JSON lines),
and the tables of the data directory: chains.tsv, dropped.tsv, the two lists,
the protein list of the training workflow and the summary."""

import json
import os

from quorin import tool
from quorin.dataset.chains import Chain, Drop

TRAIN_LIST = os.path.join("bin", "list_train5527")
TEST_LIST = os.path.join("bin", "list_test625")
CHAINS_COLUMNS = ["id", "source", "entry", "chain", "length", "breaks", "cluster", "set", "H", "E", "C"]
DROPPED_COLUMNS = ["source", "chain", "reason"]
# sec.dat codes of the three classes.
CLASS_CODES = (("H", "2"), ("E", "4"), ("C", "1"))


def write_jsonl(path, items):
    tool.write_whole(path, "".join(json.dumps(item.__dict__, sort_keys=True) + "\n" for item in items),
                     ".quorin-dataset.")


def read_jsonl(path, kind):
    with open(path) as handle:
        return [kind(**json.loads(line)) for line in handle if line.strip()]


def read_chains(path):
    return read_jsonl(path, Chain)


def read_drops(path):
    return read_jsonl(path, Drop)


def field(text):
    """TEXT as one TSV field: tabs, line ends and backslashes escaped."""
    return text.replace("\\", "\\\\").replace("\t", "\\t").replace("\n", "\\n").replace("\r", "\\r")


def tsv(columns, rows):
    return "".join("\t".join(field(str(value)) for value in row) + "\n" for row in [columns] + rows)


def fractions(codes):
    return ["%.3f" % (codes.count(code) / len(codes)) for _, code in CLASS_CODES]


def chains_table(chains, cluster_of, test):
    rows = [[c.identifier, c.source, c.entry or "-", c.name or "_", len(c.sequence), c.breaks,
             cluster_of[c.identifier], "test" if c.identifier in test else "train"] + fractions(c.codes)
            for c in sorted(chains, key=lambda c: c.identifier)]
    return tsv(CHAINS_COLUMNS, rows)


def dropped_table(drops):
    rows = sorted([d.source, d.chain, d.reason] for d in drops)
    return tsv(DROPPED_COLUMNS, rows)


def write_data_tables(outdir, chains, drops, cluster_of, test):
    """Everything beside the protein directories; each file appears whole."""
    os.makedirs(os.path.join(outdir, "bin"), exist_ok=True)
    identifiers = sorted(c.identifier for c in chains)
    outputs = {
        TRAIN_LIST: "".join(i + "\n" for i in identifiers if i not in test),
        TEST_LIST: "".join(i + "\n" for i in identifiers if i in test),
        # The training workflow's protein list: directory and group.
        "proteins.txt": "".join("%s %s\n" % (os.path.join(os.path.abspath(outdir), i), cluster_of[i])
                                for i in identifiers),
        "chains.tsv": chains_table(chains, cluster_of, test),
        "dropped.tsv": dropped_table(drops),
    }
    for name, text in outputs.items():
        tool.write_whole(os.path.join(outdir, name), text, ".quorin-dataset.")
