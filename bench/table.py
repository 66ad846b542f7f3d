#!/usr/bin/env python3
"""Prints the bench tables, one per build, from "LABEL ROUND NAME VALUE" lines
(probe output plus the executable sizes); labels are PROGRAM-ARCH. Talvix.exe
is set beside three references: the lean window (the same window at its
leanest, shown before its tray icon: what the person should wait for), the
flat window (the same window without a framework: what the framework costs)
and the floor (the least a tray program needs: what the window's content
costs). It reports budgets; a missed one fails nothing."""
import statistics
import sys
from collections import defaultdict

ARCHES = ("x86_64", "i686")
# figure title, name, digits, budget against the lean window, the flat one,
# the floor
ROWS = [
    ("exe size, KB", "size_kb", 1, None, None, None),
    ("exe less its resources, KB", "code_kb", 1, None, None, None),
    ("window shown, ms", "window_ms", 1, 1.05, None, None),
    ("window shown and painted, ms", "painted_ms", 1, None, 1.05, None),
    # The tray icon comes after the window in the lean one too, not in the flat.
    ("start-up, ms", "startup_ms", 1, 1.05, None, 1.25),
    ("working set, KB", "working_set_kb", 0, None, 1.05, 1.15),
    ("Linux RSS, KB", "rss_kb", 0, None, None, None),
    ("query round trip, µs", "query_us", 1, None, None, 1.25),
]
# The size budget, as tests/pe_check.py holds each build to it.
SIZE_LIMITS_KB = {"size_kb": 128, "code_kb": 64}


def read(path):
    values = defaultdict(list)
    rounds = defaultdict(dict)
    notes = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            if line.startswith("#"):
                notes.append(line.rstrip())
                continue
            parts = line.split()
            if len(parts) == 4 and parts[3] != "n/a":
                values[parts[0], parts[2]].append(float(parts[3]))
                if parts[1].isdigit():
                    rounds[parts[0], parts[2]][int(parts[1])] = float(parts[3])
    return values, rounds, notes


def cell(v, digits):
    if not v:
        return "n/a"
    if len(v) == 1:
        return f"{v[0]:.{digits}f}"
    return f"{statistics.median(v):.{digits}f} ({min(v):.{digits}f}–{max(v):.{digits}f})"


def judged(ratio, budget):
    """The ratio, with the budget and its verdict beside it where there is one."""
    if budget is None:
        return f"{ratio:.3f}"
    return f"{ratio:.3f} (<= {budget}: {'ok' if ratio <= budget else 'MISSED'})"


def against(mine, ref, budget):
    """Ratio of the medians, judged against the budget."""
    if not mine or not ref:
        return "n/a"
    return judged(statistics.median(mine) / statistics.median(ref), budget)


def by_round(mine, ref, budget):
    """Median of the round-by-round ratios, with the budget and its verdict:
    the programs take turns, so each round's pair met the same conditions.
    The machine's speed drifts over a run (one run here went from 325 to
    640 ms for every program alike), which moves the medians alone apart by
    more than the budget; the pairs keep it out."""
    ratios = [mine[r] / ref[r] for r in mine if r in ref and ref[r]]
    if len(ratios) < 2:
        return "n/a"
    return judged(statistics.median(ratios), budget)


def table(values, rounds, arch):
    rows = [("figure", "Talvix median (min–max)", "lean", "Talvix/lean by round", "flat",
             "Talvix/flat", "by round", "floor", "Talvix/floor")]
    for title, name, digits, lean_budget, flat_budget, floor_budget in ROWS:
        mine = values[f"talvix-{arch}", name]
        lean = values[f"lean-{arch}", name]
        flat = values[f"flat-{arch}", name]
        floor = values[f"floor-{arch}", name]
        if name in SIZE_LIMITS_KB:
            limit = SIZE_LIMITS_KB[name]
            verdict = "n/a" if not mine else ("ok" if mine[0] <= limit else "MISSED")
            title = f"{title} (<= {limit}: {verdict})"
        rows.append((title, cell(mine, digits), cell(lean, digits),
                     by_round(rounds[f"talvix-{arch}", name], rounds[f"lean-{arch}", name],
                              lean_budget),
                     cell(flat, digits), against(mine, flat, None),
                     by_round(rounds[f"talvix-{arch}", name], rounds[f"flat-{arch}", name],
                              flat_budget),
                     cell(floor, digits), against(mine, floor, floor_budget)))
    widths = [max(len(r[i]) for r in rows) for i in range(len(rows[0]))]
    for r in rows:
        print("  ".join(c.ljust(w) for c, w in zip(r, widths)).rstrip())


def main():
    values, by_rounds, notes = read(sys.argv[1])
    for arch in ARCHES:
        rounds = len(values[f"talvix-{arch}", "window_ms"])
        print(f"\n{arch} build ({rounds} rounds each, taken in turn; spread is min–max over rounds)")
        table(values, by_rounds, arch)
        refused = values[f"talvix-{arch}", "query_refused"]
        if refused and min(refused) < 1:
            notes.append(f"# {arch}: Talvix.exe let some session-end queries through while forbidding")
    print()
    for n in notes:
        print(n)


if __name__ == "__main__":
    main()
