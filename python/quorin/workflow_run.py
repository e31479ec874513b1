"""How quorin's commands run a Snakemake workflow: Snakemake's own output goes
to a log file in the output directory; on a terminal one line, rewritten in
place, tells the steps done of all and the time left, and elsewhere a few plain
lines do; quorin's warnings and notes and the failed jobs, each with its log
file, are said once at the end, where they are not lost among the jobs' lines.
With --verbose, Snakemake's output is shown as it comes as well.

Progress is read from the lines Snakemake 7 writes for a person ("N of M steps
(P%) done", "rule NAME:" with its fields, "Error in rule NAME:"): the same
lines its log file holds.

    python3 -m quorin.workflow_run NAME SNAKEFILE [--verbose] [SNAKEMAKE ARGUMENTS...]

runs SNAKEFILE for the command "quorin-workflow NAME"."""

import os
import re
import shutil
import signal
import subprocess
import sys
import time

LOG_NAME = "snakemake.log"
PROGRESS = re.compile(r"^(\d+) of (\d+) steps \(.*\) done$")
JOB = re.compile(r"^(?:local)?(?:rule|checkpoint) (\S+):$")
FINISHED = re.compile(r"^Finished job (\d+)\.$")
FAILED = re.compile(r"^Error in rule (\S+):$")
FIELD = re.compile(r"^    ([\w-]+): (.*)$")
# What quorin's workflows and tools write for a person to act on or to know
# (the training's measured gain of the consensus).
WARNING = re.compile(r"^(warning|note): ")
# Snakemake's own error, when the workflow stops before or outside a job.
SNAKEMAKE_ERROR = re.compile(r"^\w*(Error|Exception)\b")
# Its traceback and closing words, which add nothing for a person.
NOISE = re.compile(r'^(\s+File "|Shutting down, this|Exiting because|Complete log: )')
LOG_TAIL = 5
ERROR_LINES = 12


class Watch:
    """What Snakemake's output has told so far."""

    def __init__(self):
        self.done = self.total = 0
        self.started = self.finished = 0
        self.first_start = None
        self.jobs = {}          # job id -> fields of its "rule NAME:" block
        self.failures = []      # fields of each "Error in rule NAME:" block
        self.warnings = []
        self.error = []         # Snakemake's own error message
        self.nothing_to_do = self.stopped = False
        self.block = None

    def feed(self, line):
        """Takes one line; whether the progress changed."""
        if self.block is not None:
            field = FIELD.match(line)
            if field:
                self.block[field.group(1)] = field.group(2)
                return False
            return self.close_block() | self.feed(line)
        if self.error and len(self.error) < ERROR_LINES and line.strip() and not NOISE.match(line):
            self.error.append(line)
        match = PROGRESS.match(line)
        if match:
            self.done, self.total = int(match.group(1)), int(match.group(2))
            return True
        match = JOB.match(line) or FAILED.match(line)
        if match:
            self.block = {"rule": match.group(1), "failed": line.startswith("Error")}
            return False
        if FINISHED.match(line):
            self.finished += 1
            return True
        if WARNING.match(line) and line not in self.warnings:
            self.warnings.append(line)
        elif SNAKEMAKE_ERROR.match(line) and not self.error:
            self.error.append(line)
        elif line == "Nothing to be done (all requested files are present and up to date).":
            self.nothing_to_do = True
        elif line == "Terminating processes on user request, this might take some time.":
            self.stopped = True
        return False

    def close_block(self):
        """Notes the job the block told of; True (the progress changed)."""
        block, self.block = self.block, None
        if block["failed"]:
            started = self.jobs.get(block.get("jobid"), {})
            self.failures.append(dict(started, **block))
        else:
            self.jobs[block.get("jobid")] = block
            self.started += 1
            if self.first_start is None:
                self.first_start = time.monotonic()
        return True

    def running(self):
        return max(0, self.started - self.finished - len(self.failures))

    def left(self):
        """Seconds left, from the time the finished steps took; None before any."""
        if not self.done or self.first_start is None or self.done >= self.total:
            return None
        return (time.monotonic() - self.first_start) / self.done * (self.total - self.done)

    def progress(self):
        text = "%d of %d steps done" % (self.done, self.total)
        if self.running():
            text += ", %d running" % self.running()
        left = self.left()
        if left is not None:
            text += ", about %s left" % duration(left)
        return text


def duration(seconds):
    if seconds < 90:
        return "%d s" % round(seconds)
    if seconds < 90 * 60:
        return "%d min" % round(seconds / 60)
    return "%.1f h" % (seconds / 3600)


class Display:
    """Progress for a person: a line rewritten in place on a terminal, a plain line
    at each quarter of the steps elsewhere, nothing with --verbose (Snakemake's
    own lines are shown then)."""

    def __init__(self, program, stream, verbose):
        self.program, self.stream, self.verbose = program, stream, verbose
        self.terminal = stream.isatty() and not verbose
        self.quarter = 0
        self.shown = False

    def line(self, text):
        if self.verbose:
            self.stream.write(text + "\n")
            self.stream.flush()

    def update(self, watch):
        text = "%s: %s" % (self.program, watch.progress())
        if self.terminal:
            width = shutil.get_terminal_size().columns - 1
            self.stream.write("\r" + text[:width] + "\x1b[K")
            self.shown = True
        elif not self.verbose and watch.total and watch.done * 4 >= (self.quarter + 1) * watch.total:
            self.quarter = watch.done * 4 // watch.total
            self.stream.write(text + "\n")
        else:
            return
        self.stream.flush()

    def clear(self):
        if self.shown:
            self.stream.write("\r\x1b[K")
            self.stream.flush()


class Outcome:
    def __init__(self, status, watch, log, seconds):
        self.status, self.watch, self.log, self.seconds = status, watch, log, seconds


def run(command, log, program, verbose=False, stream=None):
    """Runs the Snakemake COMMAND with its output into the file LOG (made anew)
    and shown as PROGRAM's progress on STREAM (standard error); its Outcome. A
    stop asked of this process is passed on, so that the workflow ends its jobs
    before the caller's locks go."""
    stream = stream or sys.stderr
    started = time.monotonic()
    watch, display = Watch(), Display(program, stream, verbose)
    with open(log, "w") as output:
        child = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                 universal_newlines=True, errors="replace")
        handlers = {number: signal.signal(number, lambda received, frame: pass_on(child, received))
                    for number in (signal.SIGTERM, signal.SIGINT)}
        try:
            for line in child.stdout:
                output.write(line)
                output.flush()
                line = line.rstrip("\n")
                display.line(line)
                if watch.feed(line):
                    display.update(watch)
            if watch.block is not None:
                watch.close_block()
            status = child.wait()
        finally:
            for number, handler in handlers.items():
                signal.signal(number, handler)
            display.clear()
    return Outcome(status, watch, os.path.abspath(log), time.monotonic() - started)


def pass_on(child, received):
    # A Ctrl-C on the terminal reaches the whole foreground group, Snakemake and
    # its jobs too: passed on, it would interrupt Snakemake twice.
    if received != signal.SIGINT or not in_foreground():
        child.send_signal(received)


def in_foreground():
    for stream in (sys.stdin, sys.stderr):
        try:
            if stream.isatty():
                return os.tcgetpgrp(stream.fileno()) == os.getpgrp()
        except (OSError, ValueError):
            pass
    return False


def report(outcome, stream=None):
    """The warnings and, for a failed run, its failed jobs or Snakemake's error."""
    stream = stream or sys.stderr
    watch = outcome.watch
    for warning in watch.warnings:
        stream.write(warning + "\n")
    if outcome.status == 0 or watch.stopped:
        return   # the jobs a stop cut off failed for no fault of their own
    for failure in watch.failures:
        stream.write("error: %s\n" % failed_job(failure))
        for line in log_tail(failure.get("log")):
            stream.write("    " + line + "\n")
    if not watch.failures:
        stream.writelines(line + "\n" for line in watch.error)


def failed_job(failure):
    text = "rule %s" % failure["rule"]
    if failure.get("wildcards"):
        text += " (%s)" % failure["wildcards"]
    text += " failed"
    if failure.get("message"):
        text += ": %s" % failure["message"]
    log = failure.get("log")
    if log:
        text += "; its log: %s" % log.replace(" (check log file(s) for error details)", "")
    return text


def log_tail(field):
    """The last lines of a failed job's first log file, where its message stands."""
    if not field:
        return []
    path = field.replace(" (check log file(s) for error details)", "").split(", ")[0]
    try:
        with open(path, errors="replace") as handle:
            lines = [line.rstrip() for line in handle if line.strip()]
    except OSError:
        return []
    return lines[-LOG_TAIL:]


def closing(outcome):
    """The last line: how the run ended and where Snakemake's output is."""
    watch = outcome.watch
    if outcome.status != 0:
        text = "%s (Snakemake exit status %d)" % ("stopped" if watch.stopped else "failed", outcome.status)
        if watch.total:
            text += " after %d of %d steps" % (watch.done, watch.total)
    elif watch.nothing_to_do:
        text = "nothing to be done, every output is up to date"
    elif watch.total:
        text = "%d steps done in %s" % (watch.done, duration(outcome.seconds))
    else:   # Snakemake told no progress (--quiet)
        text = "done in %s" % duration(outcome.seconds)
    return "%s; Snakemake's output: %s" % (text, outcome.log)


# --- quorin-workflow ---------------------------------------------------------

# Options that ask Snakemake about a workflow rather than to run it: their answer
# is the output, so Snakemake runs as it is.
ASKING = {"-n", "--dry-run", "--dryrun", "--dag", "--rulegraph", "--filegraph", "-l", "--list",
          "--list-target-rules", "-S", "--summary", "-D", "--detailed-summary", "--lint", "-h",
          "--help", "--version", "--unlock", "--report", "--delete-all-output",
          "--delete-temp-output"}
# The output directories the workflows write when the configuration names none
# (the defaults of workflow/Snakefile and workflow/train.smk).
DEFAULT_OUTDIR = {"predict": "quorin-out", "train": "quorin-cv"}


def asking(arguments):
    for argument in arguments:
        if argument.split("=")[0] in ASKING:
            return True
        if re.match(r"^-[a-zA-Z]+$", argument) and set(argument[1:]) & set("nlSDh"):
            return True
    return False


def option_values(arguments, names):
    """The values of the options NAMES, in order: those after the option up to the
    next option, and those given as NAME=VALUE."""
    values, taking = [], False
    for argument in arguments:
        if argument in names:
            taking = True
        elif argument.startswith("-"):
            taking = False
            name, equals, value = argument.partition("=")
            if equals and name in names:
                values.append(value)
        elif taking:
            values.append(argument)
    return values


def configured_outdir(arguments):
    """The outdir a run's --configfile and --config set, the last one counting."""
    outdir = None
    for path in option_values(arguments, ("--configfile", "--configfiles")):
        try:
            import yaml
            with open(path) as handle:
                config = yaml.safe_load(handle)
        except Exception:   # Snakemake itself says what is wrong with the file
            continue
        if isinstance(config, dict) and config.get("outdir"):
            outdir = str(config["outdir"])
    for item in option_values(arguments, ("--config", "-C")):
        key, equals, value = item.partition("=")
        if equals and key == "outdir":
            outdir = value
    return outdir


def output_directory(name, arguments):
    """Where the run writes: the configured outdir or the workflow's default,
    relative to --directory; Snakemake's working directory when neither is known."""
    directory = (option_values(arguments, ("--directory", "-d")) or ["."])[-1]
    outdir = configured_outdir(arguments) or DEFAULT_OUTDIR.get(name)
    return os.path.join(directory, outdir) if outdir else directory


def main(argv):
    if len(argv) < 2:
        sys.stderr.write(__doc__.split("\n\n")[-2].strip() + "\n")
        return 2
    name, snakefile = argv[0], argv[1]
    verbose = "--verbose" in argv[2:]
    arguments = [argument for argument in argv[2:] if argument != "--verbose"]
    snakemake = os.environ.get("SNAKEMAKE", "snakemake")
    command = [snakemake, "-s", snakefile] + arguments
    if asking(arguments):
        return subprocess.run(command).returncode
    program = "quorin-workflow " + name
    try:
        outdir = output_directory(name, arguments)
        os.makedirs(outdir, exist_ok=True)
        outcome = run(command, os.path.join(outdir, LOG_NAME), program, verbose)
    except OSError as error:
        sys.stderr.write("%s: %s\n" % (program, error))
        return 1
    report(outcome)
    sys.stderr.write("%s: %s\n" % (program, closing(outcome)))
    return outcome.status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
