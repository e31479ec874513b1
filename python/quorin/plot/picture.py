"""quorin-picture: draws one prediction table of quorin3 / quorin6."""

import argparse
import math
import os
import sys

from quorin import formats, tool
from quorin.formats import CLASSES
from quorin.plot import gnuplot as gp
from quorin.tool import ToolError

PROGRAM = "quorin-picture"
COLOUR = {"H": "#cc3311", "E": "#0077bb", "C": "#777777"}
PALE = {"H": "#f6d3cc", "E": "#cce3f1"}
NAME = {"H": "helix", "E": "strand", "C": "coil"}

# Vertical layout of one panel, in plot units: the scores use 0..1, the tracks lie below.
LETTER_Y = -0.15
TRACK_Y = (-0.33, -0.53)        # predicted, observed
HELIX_AMPLITUDE = 0.055
STRAND_BODY, STRAND_HEAD = 0.030, 0.068
NOTE_HEIGHT = 20.0              # pixels the line under the subtitle takes

DESCRIPTION = """\
Draws a prediction table of quorin3 / quorin6 into PREFIX.png and PREFIX.svg:
the helix, strand and coil scores along the chain as lines and, under the
residue letters, the predicted segments as glyphs (helix: ribbon, strand:
arrow, coil: thin line). Long chains are wrapped into rows of N residues,
one panel per row. With --secdat the observed structure of a sec.dat file is
drawn as a second track and Q3 is shown in the title. TABLE "-" is read from
standard input."""

EPILOG = """\
Exit status: 0 success, 1 unreadable or malformed input (the message names the
file, line and content) or a drawing failure, 2 usage error."""


def read_secdat(path, table):
    """Observed class per residue ('H', 'E', 'C' or None for other codes)."""
    observed = formats.read_secdat(path)
    if len(observed.classes) != len(table.letters):
        raise ToolError("%s has %d residues, the table %d"
                        % (path, len(observed.classes), len(table.letters)))
    mismatches = [number for number, (a, b) in enumerate(zip(observed.letters, table.letters), 1)
                  if a != b]
    if mismatches:
        sys.stderr.write("%s: warning: %s: %d residue letters differ from the table "
                         "(first at residue %d)\n" % (PROGRAM, path, len(mismatches), mismatches[0]))
    return observed.classes


def segments(classes):
    """Runs (first, last, class) of equal classes, residues numbered from 1."""
    runs = []
    for index, value in enumerate(classes, 1):
        if runs and runs[-1][2] == value and runs[-1][1] == index - 1:
            runs[-1][1] = index
        else:
            runs.append([index, index, value])
    return [tuple(run) for run in runs if run[2] is not None]


def panel_rows(length, width):
    """Rows of WIDTH residues that hold the chain; an empty chain gets one empty row."""
    return max(1, (length + width - 1) // width)


def line_blocks(runs, tracks):
    """Datablocks of the coil lines and helix ribbons of all tracks.

    Each segment spans first-0.5 .. last+0.5; a blank line separates segments,
    and gnuplot clips the pieces lying outside a panel's x range.
    """
    coil, helix = ["$coil << EOD"], ["$helix << EOD"]
    for runs_of_track, y in zip(runs, tracks):
        for first, last, value in runs_of_track:
            start, end = first - 0.5, last + 0.5
            if value == "C":
                coil += ["%.2f %.3f" % (start, y), "%.2f %.3f" % (end, y), ""]
            elif value == "H":
                steps = int(round((end - start) * 8))
                for step in range(steps + 1):
                    x = start + (end - start) * step / steps
                    phase = 2.0 * math.pi * (x - start) / 3.6
                    helix.append("%.3f %.4f" % (x, y + HELIX_AMPLITUDE * math.sin(phase)))
                helix.append("")
    return "\n".join(coil + ["EOD"]) + "\n" + "\n".join(helix + ["EOD"])


def panel_objects(runs, tracks, low, high):
    """Helix bands and strand arrows of the panel showing residues LOW..HIGH."""
    commands = []
    for runs_of_track, y in zip(runs, tracks):
        for first, last, value in runs_of_track:
            if last < low or first > high or value == "C":
                continue
            start, end = max(first, low) - 0.5, min(last, high) + 0.5
            if value == "H":
                commands.append("set object rect from %.2f,%.3f to %.2f,%.3f fc rgb '%s' "
                                "fs solid 1.0 noborder behind"
                                % (start, y - HELIX_AMPLITUDE * 1.25, end,
                                   y + HELIX_AMPLITUDE * 1.25, PALE["H"]))
                continue
            # Strand: a broad arrow; its head only on the panel holding its last residue.
            points = []
            if last <= high:
                head = min(1.6, end - start)
                neck = end - head
                points = [(start, y - STRAND_BODY), (neck, y - STRAND_BODY),
                          (neck, y - STRAND_HEAD), (end, y), (neck, y + STRAND_HEAD),
                          (neck, y + STRAND_BODY), (start, y + STRAND_BODY)]
            else:
                points = [(start, y - STRAND_BODY), (end, y - STRAND_BODY),
                          (end, y + STRAND_BODY), (start, y + STRAND_BODY)]
            path = " to ".join("%.2f,%.3f" % point for point in points + points[:1])
            commands.append("set object polygon from %s fc rgb '%s' fs solid 1.0 "
                            "border lc rgb '%s' lw 0.5 front"
                            % (path, COLOUR["E"], COLOUR["E"]))
    return commands


def class_shares(classes):
    counts = {value: classes.count(value) for value in CLASSES}
    total = float(max(1, len(classes)))
    return "  ".join("%s %d (%.0f%%)" % (value, counts[value], 100.0 * counts[value] / total)
                     for value in CLASSES)


def gnuplot_body(table, observed, title, width, layout):
    length = len(table.letters)
    rows = panel_rows(length, width)
    tracks = [TRACK_Y[0]] + ([TRACK_Y[1]] if observed is not None else [])
    runs = [segments(table.predicted)] + ([segments(observed)] if observed is not None else [])
    bottom_y = tracks[-1] - 0.11
    total_height = layout["height"]
    lines = ["$scores << EOD"]
    for index, values in enumerate(table.scores, 1):
        lines.append("%d %s" % (index, " ".join("%.4f" % v for v in values)))
    lines.append("EOD")
    lines.append(line_blocks(runs, tracks))

    subtitle = "predicted: " + class_shares(table.predicted)
    if observed is not None:
        scored = [(p, o) for p, o in zip(table.predicted, observed) if o is not None]
        if scored:
            right = sum(1 for p, o in scored if p == o)
            subtitle += "    Q3 against sec.dat: %.2f%% of %d residues" % (
                100.0 * right / len(scored), len(scored))
        else:
            subtitle += "    sec.dat: no residue with an observed class"
    lines += [
        "set multiplot",
        "set label 1 %s at screen 0.5, screen %.5f center font ',14'"
        % (gp.quote(title), 1.0 - 22.0 / total_height),
        "set label 2 %s at screen 0.5, screen %.5f center tc rgb '#444444'"
        % (gp.quote(subtitle), 1.0 - 46.0 / total_height),
    ]
    if layout["note"]:
        lines.append("set label 3 %s at screen 0.5, screen %.5f center tc rgb '#444444'"
                     % (gp.quote(layout["note"]), 1.0 - (46.0 + NOTE_HEIGHT) / total_height))
    lines += [
        "unset key",
        "unset border",
        "set xtics out nomirror scale 0.6,0.3 tc rgb '#444444'",
        "set mxtics %d" % (10 if width >= 30 else 5),
        "set ytics out nomirror scale 0.6 ('0' 0, '0.5' 0.5, '1' 1) tc rgb '#444444'",
        "set clip two",
    ]

    # Legend: the first panel carries one key entry per line and glyph, placed
    # in screen coordinates above the panels.
    legend = [
        "keyentry with lines lw 2 lc rgb '%s' title 'H score'" % COLOUR["H"],
        "keyentry with lines lw 2 lc rgb '%s' title 'E score'" % COLOUR["E"],
        "keyentry with lines lw 2 lc rgb '%s' title 'C score'" % COLOUR["C"],
        "keyentry with lines lw 3 lc rgb '%s' title 'helix'" % COLOUR["H"],
        "keyentry with boxes fs solid 1.0 lc rgb '%s' title 'strand'" % COLOUR["E"],
        "keyentry with lines lw 1.5 lc rgb '%s' title 'coil'" % COLOUR["C"],
    ]
    letters_shown = layout["px_per_residue"] >= 8
    step = next(step for step in (5, 10, 20, 50, 100, 200)
                if step * layout["px_per_residue"] >= 45 and (step >= 10 or width < 30))
    for row in range(rows):
        low = row * width + 1
        high = min(length, low + width - 1)
        first_tic = step * ((low + step - 1) // step)
        top = 1.0 - (layout["top"] + row * layout["panel"]) / total_height
        bottom = top - (layout["panel"] - layout["gap"]) / total_height
        lines += [
            "unset object", "unset arrow",
            "set lmargin at screen %.5f" % layout["left"],
            "set rmargin at screen %.5f" % layout["right"],
            "set tmargin at screen %.5f" % top,
            "set bmargin at screen %.5f" % bottom,
            "set xrange [%.1f:%.1f]" % (low - 0.5, low + width - 0.5),
            "set yrange [%.3f:1.04]" % bottom_y,
            # A last row that ends before its first tic (101 residues in rows of
            # 100, an empty chain) gets none: gnuplot refuses a range that ends first.
            "set xtics %d,%d,%d" % (first_tic, step, high) if high >= first_tic else "unset xtics",
            "set object rect from %.1f,0 to %.1f,1 fs empty border lc rgb '#aaaaaa' lw 1 back"
            % (low - 0.5, high + 0.5),
            "set arrow from %.1f,0.5 to %.1f,0.5 nohead dt 3 lc rgb '#bbbbbb' back"
            % (low - 0.5, high + 0.5),
        ]
        if row > 0:
            lines.append("unset label")
        label_number = 10
        track_names = ["predicted"] + (["observed"] if observed is not None else [])
        for name, y in zip(track_names, tracks):
            lines.append("set label %d %s at %.1f,%.3f right offset -1,0 tc rgb '#444444'"
                         % (label_number, gp.quote(name), low - 0.5, y))
            label_number += 1
        if letters_shown:
            for residue in range(low, high + 1):
                lines.append("set label %d %s at %d,%.3f center font 'DejaVu Sans Mono,%g' "
                             "tc rgb '#222222'"
                             % (label_number, gp.quote(table.letters[residue - 1]), residue,
                                LETTER_Y, layout["letter_size"]))
                label_number += 1
        lines += panel_objects(runs, tracks, low, high)
        plots = ["$scores using 1:%d with lines lw 1.6 lc rgb '%s' notitle"
                 % (column, COLOUR[value]) for column, value in ((4, "C"), (3, "E"), (2, "H"))]
        plots.append("$coil using 1:2 with lines lw 1.5 lc rgb '%s' notitle" % COLOUR["C"])
        plots.append("$helix using 1:2 with lines lw 2.4 lc rgb '%s' notitle" % COLOUR["H"])
        if row == 0:
            lines.append("set key at screen 0.5, screen %.5f center center horizontal "
                         "samplen 2 width 0 spacing 1 maxcols 6"
                         % (1.0 - (layout["top"] - 20.0) / total_height))
            plots += legend
        else:
            lines.append("unset key")
        lines.append("plot " + ", \\\n     ".join(plots))
    lines.append("unset multiplot")
    return "\n".join(lines)


def draw(table, prefix, name, width=100, observed=None, note=None):
    """Draws TABLE into PREFIX.png and PREFIX.svg under the title "NAME: N residues",
    in rows of WIDTH residues, with the OBSERVED classes as a second track if given
    and NOTE (which weights made the table, say) as a line under the subtitle."""
    length = len(table.letters)
    title = "%s: %d residues" % (name, length)
    shown_width = min(width, length) if length >= 10 else 10
    rows = panel_rows(length, width)
    # About 14 pixels per residue; wide rows get narrower residues (letters are
    # left out below 8 pixels), short chains and narrow rows wider ones.
    px_per_residue = max(3.0, min(14.0, 2200.0 / shown_width))
    px_per_residue = max(px_per_residue, 700.0 / shown_width)
    plot_width = shown_width * px_per_residue
    picture_width = int(plot_width + 95 + 30)
    panel = 235 + (40 if observed is not None else 0)
    top = 92.0 + (NOTE_HEIGHT if note else 0.0)
    layout = {
        "px_per_residue": px_per_residue,
        "letter_size": 9 if px_per_residue >= 11 else 7,
        "top": top, "panel": float(panel), "gap": 42.0,
        "height": int(top + rows * panel + 8),
        "note": note,
    }
    layout["left"] = 95.0 / picture_width
    layout["right"] = (95.0 + plot_width) / picture_width
    return gp.draw(prefix, picture_width, layout["height"], 10,
                   gnuplot_body(table, observed, title, shown_width, layout))


def cli(argv):
    parser = argparse.ArgumentParser(
        prog=PROGRAM, description=DESCRIPTION, epilog=EPILOG,
        formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--out", metavar="PREFIX",
                        help="write PREFIX.png and PREFIX.svg (default: TABLE without its "
                             "extension; 'prediction' for standard input)")
    parser.add_argument("--name", "--title", dest="name", metavar="NAME",
                        help="protein name for the title (default: the directory holding "
                             "TABLE, or TABLE's file name in the current directory)")
    parser.add_argument("--width", metavar="N", type=int, default=100,
                        help="residues per row, 10..1000 (default 100)")
    parser.add_argument("--secdat", metavar="FILE",
                        help="sec.dat of the protein: draw the observed structure too")
    parser.add_argument("table", metavar="TABLE", help="prediction table, '-' for standard input")
    args = parser.parse_args(argv)
    if not 10 <= args.width <= 1000:
        parser.error("--width must be between 10 and 1000, not %d" % args.width)

    table = formats.read_table(args.table)
    observed = read_secdat(args.secdat, table) if args.secdat else None
    if args.out is not None:
        prefix = args.out
    elif args.table == "-":
        prefix = "prediction"
    else:
        prefix = os.path.splitext(args.table)[0]
    name = args.name if args.name is not None else formats.record_name(args.table)
    draw(table, prefix, name, args.width, observed)
    return 0


def main():
    """The console script: exit status and messages as every quorin command gives them."""
    return tool.run(PROGRAM, cli, sys.argv[1:])
