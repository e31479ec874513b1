"""quorin-cv-curve: the learning curves of the folds of a cross-validation in one picture."""

import argparse
import math
import os
import sys

from quorin import tool
from quorin.formats import Epoch, read_curve_table
from quorin.plot import gnuplot as gp
from quorin.results import SECOND_STAGE, best_epoch

PROGRAM = "quorin-cv-curve"
COLOURS = ["#1f77b4", "#ff7f0e", "#2ca02c", "#d62728", "#9467bd",
           "#8c564b", "#e377c2", "#7f7f7f", "#bcbd22", "#17becf"]

DESCRIPTION = """\
Draws the second-stage accuracy per epoch of several training runs, the folds
of a cross-validation, into PREFIX.png and PREFIX.svg: one line per run, a
circle on each run's best epoch (the first reaching its maximum, as
quorin-curve chooses it), and the mean over the runs. Each TABLE is the output
of "quorin-curve --tsv" (columns epoch, net1, net2); a run is named after the
directory that holds its table (fold1/curve.tsv is fold1)."""

EPILOG = """\
Prints one line per run: its name, best epoch and accuracy. The mean curve
covers the epochs that every run has a number for. Exit status: 0 success,
1 unreadable or malformed tables or a drawing failure, 2 usage error."""


class Run:
    def __init__(self, name, epochs):
        self.name = name
        self.epochs = epochs
        self.best = best_epoch(epochs, SECOND_STAGE)


def run_name(path):
    return os.path.basename(os.path.dirname(os.path.abspath(path)))


def mean_curve(runs):
    """Mean second-stage accuracy over the runs, for the epochs they all scored."""
    values = {}
    for run in runs:
        for epoch in run.epochs:
            values.setdefault(epoch.number, []).append(epoch.acc[SECOND_STAGE])
    mean = []
    for number in sorted(values):
        accs = values[number]
        if len(accs) == len(runs) and not any(math.isnan(a) for a in accs):
            value = sum(accs) / len(accs)
            mean.append(Epoch(number, value, value, "", ""))
    return mean


def gnuplot_body(runs, mean, title, final):
    values = [e.acc[SECOND_STAGE] for run in runs for e in run.epochs
              if not math.isnan(e.acc[SECOND_STAGE])]
    low, high = (min(values), max(values)) if values else (0.0, 1.0)
    spread = max(high - low, 0.05)
    low, high = max(0.0, low - 0.08 * spread), min(1.0, high + 0.12 * spread)
    first = min(run.epochs[0].number for run in runs)
    last = max(run.epochs[-1].number for run in runs)
    lines = [gp.datablock("run%d" % k, run.epochs, SECOND_STAGE) for k, run in enumerate(runs)]
    lines.append(gp.datablock("mean", mean, SECOND_STAGE))
    lines += gp.epoch_axes(title, "second-stage accuracy on the held-out list", first, last,
                           low, high, "outside right top vertical samplen 2")
    if final is not None:
        lines.append("set arrow from %d, graph 0 to %d, graph 1 nohead dt 2 lw 1.5 lc rgb '#333333'"
                     % (final, final))
        lines.append("set label %s at %d, graph 0.03 left offset 0.5,0 tc rgb '#333333' front"
                     % (gp.quote("final model: epoch %d" % final), final))
    plots = []
    for k, run in enumerate(runs):
        colour = COLOURS[k % len(COLOURS)]
        label = run.name if run.best is None else "%s (best %d)" % (run.name, run.best.number)
        plots.append("$run%d using 1:2 with lines lw 1.5 lc rgb '%s' title %s"
                     % (k, colour, gp.quote(label)))
        if run.best is not None:
            plots.append("'+' using (%d):(%.5f) every ::0::0 with points pt 6 ps 1.8 lw 2 "
                         "lc rgb '%s' notitle"
                         % (run.best.number, run.best.acc[SECOND_STAGE], colour))
    if mean:
        plots.append("$mean using 1:2 with lines lw 3 lc rgb 'black' title 'mean of the runs'")
    lines.append("plot " + ", \\\n     ".join(plots))
    return "\n".join(lines)


def cli(argv):
    parser = argparse.ArgumentParser(
        prog=PROGRAM, description=DESCRIPTION, epilog=EPILOG,
        formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--out", metavar="PREFIX", default="cv-curve",
                        help="write PREFIX.png and PREFIX.svg (default: cv-curve)")
    parser.add_argument("--title", metavar="T", default="learning curves of the folds",
                        help="picture title")
    parser.add_argument("--final", metavar="EPOCH", type=int,
                        help="mark the epoch of the final model with a dashed line")
    parser.add_argument("tables", metavar="TABLE", nargs="+",
                        help="'quorin-curve --tsv' output of one run")
    args = parser.parse_args(argv)
    if args.final is not None and args.final < 1:
        parser.error("--final must be a positive epoch, not %d" % args.final)

    runs = [Run(run_name(path), read_curve_table(path)) for path in args.tables]
    gp.draw(args.out, 1000, 580, 11, gnuplot_body(runs, mean_curve(runs), args.title, args.final))
    for run in runs:
        if run.best is None:
            sys.stdout.write("%s: no scored epoch\n" % run.name)
        else:
            sys.stdout.write("%s: best second stage epoch %d, accuracy %s\n"
                             % (run.name, run.best.number, run.best.text[SECOND_STAGE]))
    return 0


def main():
    """The console script: exit status and messages as every quorin command gives them."""
    return tool.run(PROGRAM, cli, sys.argv[1:])
