"""What the plot tools share: run gnuplot, quote strings for it, hand it data.

Only the Python standard library is used; gnuplot does all of the drawing.
The gnuplot program is taken from the environment variable GNUPLOT (default
"gnuplot"); QUORIN_PNG_TERMINAL forces the PNG terminal ("pngcairo" or "png"),
otherwise pngcairo is used when gnuplot has it and png when not.
"""

import math
import os
import shutil
import subprocess

from quorin.tool import ToolError


def quote(text):
    """A gnuplot single-quoted string literal: no escapes, '' stands for '."""
    text = str(text).replace("\r", " ").replace("\n", " ")
    return "'" + text.replace("'", "''") + "'"


def gnuplot_program():
    program = os.environ.get("GNUPLOT", "gnuplot")
    found = shutil.which(program)
    if found is None:
        raise ToolError(
            "gnuplot not found (looked for '%s'; install gnuplot-nox or set GNUPLOT)" % program)
    return found


def png_terminal(program):
    """The PNG terminal to use: pngcairo when available, else png."""
    forced = os.environ.get("QUORIN_PNG_TERMINAL", "")
    if forced:
        if forced not in ("pngcairo", "png"):
            raise ToolError("QUORIN_PNG_TERMINAL must be pngcairo or png, not '%s'" % forced)
        return forced
    result = subprocess.run([program, "-e", "print GPVAL_TERMINALS"],
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, universal_newlines=True)
    terminals = result.stdout.split()
    if "pngcairo" in terminals:
        return "pngcairo"
    if "png" in terminals:
        return "png"
    raise ToolError("this gnuplot has neither the pngcairo nor the png terminal")


def terminal_line(kind, width, height, font_size):
    """'set terminal' for one of pngcairo, png, svg at WIDTH x HEIGHT pixels."""
    if kind == "pngcairo":
        return ("set terminal pngcairo size %d,%d noenhanced font 'DejaVu Sans,%g' "
                "background rgb 'white'" % (width, height, font_size))
    if kind == "png":
        return ("set terminal png size %d,%d noenhanced font 'DejaVu Sans,%g' "
                "background rgb 'white'" % (width, height, font_size))
    return ("set terminal svg size %d,%d dynamic noenhanced font 'DejaVu Sans,%g' "
            "background rgb 'white'" % (width, height, font_size))


def draw(prefix, width, height, font_size, body):
    """Draws BODY (gnuplot commands, datablocks first) into PREFIX.png and PREFIX.svg.

    BODY is run once per terminal. Returns the two file names. Raises ToolError
    with gnuplot's messages when gnuplot fails or leaves an empty file.
    """
    program = gnuplot_program()
    png_kind = png_terminal(program)
    outputs = [(png_kind, prefix + ".png"), ("svg", prefix + ".svg")]
    directory = os.path.dirname(prefix)
    if directory and not os.path.isdir(directory):
        raise ToolError("output directory %s does not exist" % directory)
    script = []
    for kind, path in outputs:
        script.append(terminal_line(kind, width, height, font_size))
        script.append("set output %s" % quote(path))
        script.append(body)
        script.append("unset output")
    text = "\n".join(script) + "\n"
    for _, path in outputs:
        if os.path.exists(path):
            os.remove(path)
    if os.environ.get("QUORIN_PLOT_KEEP_SCRIPT"):
        with open(prefix + ".gp", "w") as handle:
            handle.write(text)
    result = subprocess.run([program], input=text, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, universal_newlines=True)
    messages = (result.stderr + result.stdout).strip()
    if result.returncode != 0:
        raise ToolError("gnuplot failed (exit status %d): %s" % (result.returncode, messages))
    for _, path in outputs:
        if not os.path.isfile(path) or os.path.getsize(path) == 0:
            raise ToolError("gnuplot wrote no %s: %s" % (path, messages or "no message"))
    return [path for _, path in outputs]


def epoch_axes(title, ylabel, first, last, low, high, key):
    """The frame of a learning-curve picture: epochs FIRST..LAST across, accuracies
    LOW..HIGH up, the key placed as KEY says."""
    return [
        "set title %s font ',13'" % quote(title),
        "set xlabel 'epoch'",
        "set ylabel %s" % quote(ylabel),
        "set xrange [%g:%g]" % (first - 0.5, last + 0.5),
        "set yrange [%g:%g]" % (low, high),
        "set xtics out nomirror",
        "set ytics out nomirror",
        "set grid xtics ytics lc rgb '#dddddd' lw 1 dt 1",
        "set border 3 lc rgb '#555555'",
        "set key " + key,
        "set format y '%.3f'",
        "unset label",
        "unset arrow",
    ]


def datablock(name, epochs, stage):
    """Gnuplot epoch/accuracy rows; a blank line breaks the curve at gaps and nan."""
    rows = ["$%s << EOD" % name]
    previous = None
    for epoch in epochs:
        value = epoch.acc[stage]
        if math.isnan(value):
            if rows[-1] != "":
                rows.append("")
            previous = None
            continue
        if previous is not None and epoch.number != previous + 1 and rows[-1] != "":
            rows.append("")
        rows.append("%d %.5f" % (epoch.number, value))
        previous = epoch.number
    rows.append("EOD")
    return "\n".join(rows)
