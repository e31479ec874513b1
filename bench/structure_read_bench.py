#!/usr/bin/env python3
"""The read step's parsing time on a folder of structure files: quorin's own
reader (quorin.label.structure) against gemmi (Debian package python3-gemmi),
with the files each fails on and the files whose chains differ.

    python3 bench/structure_read_bench.py FOLDER...

Every PDB and mmCIF file under the folders (also gzipped) is read once by each;
times are the sums over the files, in seconds of one core. The chains compared
are the amino-acid residues of the first model, chain by chain."""

import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "python"))
from quorin.dataset import chains  # noqa: E402
from quorin.label import structure  # noqa: E402


def own_chains(path):
    model = structure.read_structure(path).model
    return {name: "".join(residue.letter for residue in residues) for name, residues in model.items()}


def gemmi_chains(path):
    import gemmi
    model = gemmi.read_structure(path)[0]
    found = {}
    for chain in model:
        letters, last = [], None
        for residue in chain:
            if residue.name in structure.ONE_LETTER and residue.entity_type != gemmi.EntityType.NonPolymer \
                    and residue.seqid != last:
                letters.append(structure.ONE_LETTER[residue.name])
            last = residue.seqid
        if letters:
            found[chain.name] = found.get(chain.name, "") + "".join(letters)
    return found


def timed(reader, path):
    started = time.process_time()
    try:
        result = reader(path)
    except Exception as error:  # any failure of either reader is counted, not raised
        result = error
    return time.process_time() - started, result


def main(folders):
    files = [os.path.join(folder, source) for folder in folders for source in chains.structure_files(folder)]
    totals = {"quorin": 0.0, "gemmi": 0.0}
    failed = {"quorin": [], "gemmi": []}
    differ = []
    for path in files:
        results = {}
        for name, reader in (("quorin", own_chains), ("gemmi", gemmi_chains)):
            seconds, results[name] = timed(reader, path)
            totals[name] += seconds
            if isinstance(results[name], Exception):
                failed[name].append("%s: %s" % (path, results[name]))
        both_read = not any(isinstance(result, Exception) for result in results.values())
        if both_read and results["quorin"] != results["gemmi"]:
            differ.append(path)
    print("structure files        %d" % len(files))
    for name in totals:
        print("%-22s %.1f s, %d files failed" % (name + " reader", totals[name], len(failed[name])))
    print("chains differ          %d files" % len(differ))
    for name in failed:
        for line in failed[name]:
            print("  %s failed: %s" % (name, line))
    for path in differ:
        print("  differ: %s" % path)


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    main(sys.argv[1:])
