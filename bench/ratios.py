#!/usr/bin/python3
"""Medians, spreads and ratios of interleaved runs, as a Markdown table.

  ratios.py TIMES ROW [ROW...]

TIMES holds one measurement a line, "SCENARIO PROGRAM ROUND VALUE" (seconds,
or KiB for memory); round 0 is a warm-up and does not count. Each ROW is
"LABEL;SCENARIO;PROGRAM;REFERENCE_SCENARIO;REFERENCE;GOAL;UNIT" (GOAL "-"
for none; UNIT "s" or "KiB"). For each row the table shows both programs'
medians with their range (min-max), the ratio of the medians, the range of
the ratios of the runs made in the same round (the programs took turns, so
each round's pair met the same moment of the machine), the goal, and whether
the ratio of the medians meets it. A value of "base" in place of a
reference program means: the program's own median minus the reference
scenario's median of the same program, per file (FILES from the label's
scenario, given as SCENARIO@FILES), in bytes: the memory a file costs above
a fixed base.
"""

import statistics
import sys


def load(path):
    runs = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            parts = line.split()
            if len(parts) != 4:
                continue
            scenario, program, round_, value = parts
            if int(round_) == 0:
                continue
            runs.setdefault((scenario, program), {})[int(round_)] = float(value)
    return runs


def show(value, unit):
    if unit == "KiB":
        return f"{value / 1024:.1f} MiB"
    if unit == "B":
        return f"{value:.1f} B"
    return f"{value:.3f} s"


def cell(values, unit):
    if not values:
        return "n/a"
    median = statistics.median(values)
    return f"{show(median, unit)} ({show(min(values), unit)}-{show(max(values), unit)})"


def main(argv):
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    runs = load(argv[1])
    print("| scenario | kelvane: median (min-max) | reference: median (min-max) | ratio of medians "
          "| ratios by round (min-max) | goal | met |")
    print("|---|---:|---:|---:|---:|---:|---|")
    for row in argv[2:]:
        label, scenario, program, ref_scenario, reference, goal, unit = row.split(";")
        files = None
        if "@" in scenario:
            scenario, files = scenario.split("@")
            files = int(files)
        own = runs.get((scenario, program), {})
        if reference == "base":
            base = runs.get((ref_scenario, program), {})
            if not own or not base or not files:
                print(f"| {label} | n/a | n/a | | | {goal} | n/a |")
                continue
            base_median = statistics.median(base.values())
            per_file = [(v - base_median) * 1024 / files for v in own.values()]
            value = statistics.median(per_file)
            met = "-" if goal == "-" else ("yes" if value <= float(goal) else "NO")
            print(f"| {label} | {cell(list(own.values()), unit)} | base {cell(list(base.values()), unit)} "
                  f"| {value:.1f} B a file | {min(per_file):.1f}-{max(per_file):.1f} B | "
                  f"{'-' if goal == '-' else '<= ' + goal + ' B'} | {met} |")
            continue
        ref = runs.get((ref_scenario, reference), {})
        if not own or not ref:
            print(f"| {label} | {cell(list(own.values()), unit)} | {cell(list(ref.values()), unit)} | n/a | | {goal} | n/a |")
            continue
        ratio = statistics.median(own.values()) / statistics.median(ref.values())
        paired = [own[r] / ref[r] for r in own if r in ref and ref[r] > 0]
        spread = f"{min(paired):.2f}-{max(paired):.2f}" if paired else ""
        met = "-" if goal == "-" else ("yes" if ratio <= float(goal) else "NO")
        print(f"| {label} | {cell(list(own.values()), unit)} | {cell(list(ref.values()), unit)} | {ratio:.3f} "
              f"| {spread} | {'-' if goal == '-' else '<= ' + goal} | {met} |")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
