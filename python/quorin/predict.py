"""quorin-predict: from a FASTA file to prediction tables, converted formats and pictures."""

import argparse
import os
import signal
import sys
import time

from quorin import children, formats, pipeline, segments, tool
from quorin.profile import search
from quorin.tool import ToolError

PROGRAM = "quorin-predict"

DESCRIPTION = """\
For every sequence of FASTA: its profile (as quorin-profile makes it), the
prediction of quorin3 and/or quorin6 run in the profile's directory, the table
converted to .ss2, .horiz and FASTA (as quorin-convert does) and a picture
(as quorin-picture draws it), all named after the sequence's identifier:

  OUTDIR/<id>/                    the five profile files
  OUTDIR/<id>/<id>.PRODUCT.table  a prediction table
  OUTDIR/<id>/<id>.PRODUCT.ss2, .horiz, .fasta, .png, .svg
  OUTDIR/<id>/<id>.model.json     the model and the SHA-256 of the weight file
                                  of each table
  OUTDIR/summary.tsv              per sequence and product: length, status, the
                                  shares of H, E and C, the mean confidence (0-9),
                                  the model and its weights' SHA-256; this
                                  FASTA's records, then what OUTDIR holds from
                                  earlier runs
  OUTDIR/rejected.tsv             records of this FASTA that cannot be searched:
                                  identifier, line, reason

PRODUCT is the program (quorin3, quorin6), the program and -2, -3 ... for its
further weight files, and "consensus" for the mean of the tables of every
weight file when there are two or more (--program both, say). <id> is the
first word of the header line with every character other than letters,
digits, '.', '_' and '-' replaced by '_'."""

EPILOG = """\
Sequences run side by side, psiblast's threads sharing the cores with them.
Every file appears only when complete; a second run makes only what is missing,
predicts again (with the profile it has) every sequence whose tables other
weights made, and removes what a stopped run left half-made. A second run on
an OUTDIR that another one is writing is refused. Ctrl-C stops the run at
once: the running searches and programs end, the summary lists what finished,
and a rerun continues. One failing sequence does not stop the others. Exit
status: 0 every sequence done, 1 a sequence or the run failed, 2 usage error,
130 stopped by Ctrl-C (143 by SIGTERM)."""


def parse_arguments(argv):
    parser = argparse.ArgumentParser(prog=PROGRAM, description=DESCRIPTION, epilog=EPILOG,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("fasta", metavar="FASTA", help="protein sequences")
    parser.add_argument("outdir", metavar="OUTDIR", help="directory of the results")
    search.add_database_option(parser)
    parser.add_argument("--program", choices=pipeline.PROGRAMS + ("both",),
                        help="which program predicts; both adds their consensus (default %s)"
                             % pipeline.DEFAULT_PROGRAM)
    parser.add_argument("--model", metavar="DIR",
                        help="model folder holding quorin3.wgt and/or quorin6.wgt (default: %s)"
                             % pipeline.default_model())
    parser.add_argument("--weights", metavar="FILE",
                        help="weight file of the program, or PROGRAM=FILE,... (a program named again "
                             "for further files of it), instead of the model's")
    parser.add_argument("--jobs", type=tool.positive(int), default=os.cpu_count() or 1,
                        help="sequences side by side (default: all cores, %(default)s here)")
    args = parser.parse_args(argv)
    search.require_database(parser, args)
    return args


class Progress:
    """One line per sequence on standard output, and on a terminal a progress line
    below them: sequences done and the time left."""

    def __init__(self, total, stream):
        self.total = total
        self.done = self.failed = 0
        self.started = time.monotonic()
        self.stream = stream if stream.isatty() else None

    def line(self):
        if not self.done:
            return "%d sequences to run" % self.total
        left = int((time.monotonic() - self.started) / self.done * (self.total - self.done))
        return "%d of %d sequences done%s, about %s left" % (
            self.done, self.total, ", %d failed" % self.failed if self.failed else "",
            "%d min %02d s" % (left // 60, left % 60) if left >= 60 else "%d s" % left)

    def show(self):
        if self.stream is not None:
            self.stream.write("\r\033[K" + self.line())
            self.stream.flush()

    def clear(self):
        if self.stream is not None:
            self.stream.write("\r\033[K")
            self.stream.flush()

    def report(self, outcome):
        if outcome.status == "stopped":
            return
        self.done += 1
        self.failed += outcome.status != "done"
        self.clear()
        name = outcome.record.identifier
        if outcome.status == "done":
            length = len(outcome.record.sequence)
            # Longer chains than the programs read are predicted in overlapping segments.
            print("%s: %d residues%s, profile %.1f s of %.1f s" % (
                name, length, " (predicted in segments)" if length > segments.MAX_SEGMENT else "",
                outcome.profile_seconds, outcome.seconds), flush=True)
        else:
            sys.stderr.write("%s: %s: %s\n" % (PROGRAM, name, outcome.reason))
        self.show()


def stop_on_signals():
    """Ctrl-C and SIGTERM end the running programs and let the run write its summary;
    the returned list gets the signals as they come."""
    received = []

    def stop(number, frame):
        received.append(number)
        children.stop()

    for number in children.STOP_SIGNALS:
        signal.signal(number, stop)
    return received


def open_outdir(outdir):
    """OUTDIR, made if missing and locked for this run, with what a stopped run left
    half-made removed; the lock's handle."""
    try:
        os.makedirs(outdir, exist_ok=True)
    except OSError as error:
        raise ToolError("%s: cannot create the output directory: %s" % (outdir, error.strerror or error))
    lock = tool.hold_lock(os.path.join(outdir, pipeline.LOCK), PROGRAM, outdir)
    pipeline.check_reports(outdir)
    pipeline.clear_leftovers(outdir)
    return lock


def cli(argv):
    received = stop_on_signals()
    args = parse_arguments(argv)
    model = pipeline.check_model(args.model or pipeline.default_model())
    programs = pipeline.programs_for(args.program, model)
    setup = pipeline.Setup(args.db, pipeline.choose_weights(args.weights, programs, model))
    records = formats.read_fasta(args.fasta)
    with open_outdir(args.outdir):
        return run(args, setup, records, received)


def run(args, setup, records, received):
    for record in records:
        if record.problem:
            sys.stderr.write("%s: %s:%d: %s: %s; skipped\n" % (
                PROGRAM, args.fasta, record.line, record.identifier or "-", record.problem))
    reasons = [pipeline.pending(args.outdir, record.identifier, setup) for record in records if not record.problem]
    waiting = [reason for reason in reasons if reason is not None]
    finished = len(reasons) - len(waiting)
    again = waiting.count(pipeline.OTHER_WEIGHTS)
    if finished or again:
        print("%d sequences finished before, %d to run%s" % (
            finished, len(waiting), ", %d of them predicted again: other weights made their tables "
            "(their profiles are kept)" % again if again else ""), flush=True)
    progress = Progress(len(waiting), sys.stderr)
    progress.show()
    outcomes = pipeline.run(records, setup, args.outdir, args.jobs, progress.report)
    progress.clear()
    if received:
        # Programs ended early may leave their temporary files.
        pipeline.clear_leftovers(args.outdir)
    pipeline.write_reports(outcomes, setup.products, args.outdir)
    summary = os.path.join(args.outdir, "summary.tsv")
    if received:
        done = sum(outcome.status == "done" for outcome in outcomes)
        sys.stderr.write("%s: stopped; %d of %d sequences done, see %s; run the same command again "
                         "to continue\n" % (PROGRAM, done, len(outcomes), summary))
        return 128 + received[0]
    failed = [outcome for outcome in outcomes if outcome.status != "done"]
    if failed:
        sys.stderr.write("%s: %d of %d sequences failed or were rejected; see %s\n" % (
            PROGRAM, len(failed), len(outcomes), summary))
        return 1
    return 0


def main():
    """The console script: exit status and messages as every quorin command gives them."""
    return tool.run(PROGRAM, cli, sys.argv[1:])
