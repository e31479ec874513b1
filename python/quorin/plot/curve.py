"""quorin-curve: learning curve of a quorin3 / quorin6 training run."""

import argparse
import math
import os
import shlex
import sys

from quorin import formats, results, tool
from quorin.plot import gnuplot as gp

PROGRAM = "quorin-curve"
STAGES = (("first", "first stage (net1)", "#1f77b4"),
          ("second", "second stage (net2)", "#d62728"))

DESCRIPTION = """\
Reads the per-epoch result files OUTPUT_ROOT/test_rst$O$/TAG1, TAG2, ... of
"quorin3 train TAG" (or quorin6), draws the first- and second-stage accuracy
per epoch into PREFIX.png and PREFIX.svg, marks the best epoch of each stage
(the first epoch reaching the stage's maximum) and prints the weight snapshot
OUTPUT_ROOT/WGT$O$/TAG<epoch> of each best epoch."""

EPILOG = """\
With --tsv the table "epoch net1 net2" (tab-separated, accuracies as in the
files) is printed instead of the best-epoch lines, and pictures are drawn only
when --out is given as well. Epochs without a result file are reported on
stderr and drawn as gaps; an accuracy of nan (nothing scored) is a gap too.
Exit status: 0 success, 1 missing or malformed result files or a drawing
failure, 2 usage error."""


def gnuplot_body(epochs, bests, title):
    values = [v for epoch in epochs for v in epoch.acc if not math.isnan(v)]
    if values:
        low, high = min(values), max(values)
        # Room below the curves for the label at the foot of a best-epoch line.
        spread = high - low
        low, high = max(0.0, low - max(0.03, 0.14 * spread)), min(1.0, high + max(0.02, 0.08 * spread))
        if high - low < 0.05:
            low, high = max(0.0, low - 0.05), min(1.0, high + 0.05)
    else:
        low, high = 0.0, 1.0
    first, last = epochs[0].number, epochs[-1].number
    points = len(epochs) <= 60
    lines = [gp.datablock("stage1", epochs, 0), gp.datablock("stage2", epochs, 1)]
    lines += gp.epoch_axes(title, "accuracy on the test proteins", first, last, low, high,
                           "outside bottom center horizontal samplen 2 width 2")
    lines += ["set bmargin 6", "set style textbox opaque noborder margins 1,1"]
    plots = []
    for stage, (_, label, colour) in enumerate(STAGES):
        # Points stay visible (small ones for long runs): an epoch between two gaps has no line.
        style = "linespoints pt 7 ps %s lw 2" % ("0.6" if points else "0.25")
        plots.append("$stage%d using 1:2 with %s lc rgb '%s' title %s"
                     % (stage + 1, style, colour, gp.quote(label)))
        best = bests[stage]
        if best is None:
            continue
        value = best.acc[stage]
        lines.append("set arrow from %d, graph 0 to %d, first %.5f nohead dt 2 lw 1 lc rgb '%s'"
                     % (best.number, best.number, value, colour))
        # The higher of the two best marks is labelled just above its marker; the
        # lower one at the foot of its dashed line, where learning curves seldom go.
        other = bests[1 - stage]
        above = other is None or value > other.acc[1 - stage] or (
            value == other.acc[1 - stage] and stage == 1)
        right_end = best.number > first + 0.6 * (last - first)
        anchor = "right" if right_end else "left"
        side = "-1" if right_end else "1"
        position = ("%d, first %.5f" % (best.number, value) if above
                    else "%d, graph 0.04" % best.number)
        offset = "%s,%s" % (side, "1" if above else "0")
        lines.append("set label %s at %s %s offset %s tc rgb '%s' boxed front"
                     % (gp.quote("best epoch %d: %.5f" % (best.number, value)), position,
                        anchor, offset, colour))
        plots.append("'+' using (%d):(%.5f) every ::0::0 with points pt 6 ps 2.2 lw 2 "
                     "lc rgb '%s' notitle" % (best.number, value, colour))
    lines.append("plot " + ", \\\n     ".join(plots))
    return "\n".join(lines)


def draw(epochs, prefix, title):
    """Draws the curve of EPOCHS into PREFIX.png and PREFIX.svg, the best epoch of
    each stage marked."""
    bests = [results.best_epoch(epochs, stage) for stage in range(2)]
    gp.draw(prefix, 900, 560, 11, gnuplot_body(epochs, bests, title))


def cli(argv):
    parser = argparse.ArgumentParser(
        prog=PROGRAM, description=DESCRIPTION, epilog=EPILOG,
        formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--out", metavar="PREFIX",
                        help="write PREFIX.png and PREFIX.svg (default: TAG-curve in "
                             "the current directory)")
    parser.add_argument("--title", metavar="T", help="picture title")
    parser.add_argument("--tsv", action="store_true",
                        help="print the table epoch/net1/net2 instead of the best epochs")
    parser.add_argument("output_root", metavar="OUTPUT_ROOT",
                        help="training output directory holding test_rst$O$/ and WGT$O$/")
    parser.add_argument("tag", metavar="TAG", help="the TAG of 'quorin3 train TAG'")
    args = parser.parse_args(argv)
    if not args.tag or "/" in args.tag:
        parser.error("TAG must be a non-empty file name without '/': '%s'" % args.tag)

    epochs = results.read_run(args.output_root, args.tag)
    for start, end in results.missing_epochs(epochs):
        span = "%d" % start if start == end else "%d-%d" % (start, end)
        sys.stderr.write("%s: warning: no result file for epoch %s of %s\n"
                         % (PROGRAM, span, args.tag))

    if args.tsv:
        sys.stdout.write(formats.curve_table(epochs))
    if not args.tsv or args.out is not None:
        prefix = args.out if args.out is not None else args.tag + "-curve"
        title = args.title if args.title is not None else "quorin training run %s" % args.tag
        draw(epochs, prefix, title)
    if not args.tsv:
        for stage, (word, _, _) in enumerate(STAGES):
            best = results.best_epoch(epochs, stage)
            if best is None:
                sys.stdout.write("best %s stage: none (no epoch scored any residue)\n" % word)
                continue
            snapshot = results.snapshot(args.output_root, args.tag, best)
            # Quoted as a shell takes it: the snapshot directory's name holds '$'.
            sys.stdout.write("best %s stage: epoch %d, accuracy %.5f, snapshot %s\n"
                             % (word, best.number, best.acc[stage], shlex.quote(snapshot)))
            if not os.path.isfile(snapshot):
                sys.stderr.write("%s: warning: snapshot %s does not exist\n"
                                 % (PROGRAM, shlex.quote(snapshot)))
            if results.stopped_early(epochs, best):
                sys.stderr.write("%s: warning: the best %s-stage epoch is the run's last, %d: "
                                 "the accuracy had not levelled off; more epochs may do better\n"
                                 % (PROGRAM, word, best.number))
    return 0


def main():
    """The console script: exit status and messages as every quorin command gives them."""
    return tool.run(PROGRAM, cli, sys.argv[1:])
