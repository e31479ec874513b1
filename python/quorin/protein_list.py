"""make-protein-list: the workflows' protein list from a data directory's identifier list."""

import argparse
import os
import sys

from quorin import formats

PROGRAM = "make-protein-list"


def main(argv):
    parser = argparse.ArgumentParser(
        prog=PROGRAM,
        description="Prints the absolute directory DATA_ROOT/<id> of every identifier in "
                    "DATA_ROOT/bin/LIST, one per line: the 'proteins' file of the workflow.")
    parser.add_argument("data_root", metavar="DATA_ROOT",
                        help="data directory holding bin/ and one directory per protein")
    parser.add_argument("list", metavar="LIST", nargs="?", default="list_test625",
                        help="list file name under DATA_ROOT/bin (default list_test625)")
    parser.add_argument("--limit", metavar="N", type=int,
                        help="only the first N proteins of the list")
    args = parser.parse_args(argv)
    identifiers = formats.read_identifiers(os.path.join(args.data_root, "bin", args.list))
    if args.limit is not None:
        identifiers = identifiers[:max(args.limit, 0)]
    missing = [i for i in identifiers if not os.path.isdir(os.path.join(args.data_root, i))]
    if missing:
        raise formats.FormatError("%s lists %d identifiers without a directory in %s: %s"
                                  % (os.path.join(args.data_root, "bin", args.list), len(missing),
                                     args.data_root, " ".join(missing[:10])))
    for identifier in identifiers:
        sys.stdout.write(os.path.abspath(os.path.join(args.data_root, identifier)) + "\n")
    return 0
