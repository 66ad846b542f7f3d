#!/usr/bin/env python3
"""Prints the bench table from "LABEL ROUND NAME VALUE" lines (probe output
plus the executable sizes). It reports budgets; a missed one fails nothing."""
import statistics
import sys
from collections import defaultdict

PROGRAM, FLOOR = "talvix", "floor"


def read(path):
    values = defaultdict(list)
    notes = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            if line.startswith("#"):
                notes.append(line.rstrip())
                continue
            parts = line.split()
            if len(parts) == 4 and parts[3] != "n/a":
                values[parts[0], parts[2]].append(float(parts[3]))
    return values, notes


def cell(v, digits):
    if not v:
        return "n/a"
    if len(v) == 1:
        return f"{v[0]:.{digits}f}"
    return f"{statistics.median(v):.{digits}f} ({min(v):.{digits}f}–{max(v):.{digits}f})"


def main():
    values, notes = read(sys.argv[1])
    startup = "startup_ms"
    if not values[PROGRAM, startup]:
        # Without an icon of its own the program can only be held to the
        # floor's window, not to the floor's window and icon.
        startup = "window_ms"
        notes.append("# no tray icon seen for Talvix.exe: start-up compares window shown only")

    rows = [
        # title, figure, digits, budget: ("abs", limit) or ("ratio", factor) or None
        ("exe size i686, KB", "size_i686_kb", 1, ("abs", 64)),
        ("exe size x86_64, KB", "size_x86_64_kb", 1, ("abs", 64)),
        ("window shown, ms", "window_ms", 1, None),
        ("start-up, ms" + (" (window only)" if startup == "window_ms" else ""),
         startup, 1, ("ratio", 1.25)),
        ("working set, KB", "working_set_kb", 0, ("ratio", 1.15)),
        ("Linux RSS, KB", "rss_kb", 0, None),
        ("query round trip, µs", "query_us", 1, ("ratio", 1.25)),
    ]
    table = [("figure", "Talvix median (min–max)", "floor median (min–max)", "ratio",
              "budget", "verdict")]
    for title, name, digits, budget in rows:
        mine, floor = values[PROGRAM, name], values[FLOOR, name]
        m = statistics.median(mine) if mine else None
        f = statistics.median(floor) if floor else None
        ratio = f"{m / f:.2f}" if m is not None and f else "n/a"
        limit, verdict = "-", "-"
        if budget and budget[0] == "abs":
            limit = f"<= {budget[1]} KB"
            if m is not None:
                verdict = "ok" if m <= budget[1] else "MISSED"
        elif budget:
            limit = f"<= {budget[1]} × floor"
            verdict = "n/a"
            if m is not None and f:
                verdict = "ok" if m <= budget[1] * f else "MISSED"
        table.append((title, cell(mine, digits), cell(floor, digits), ratio, limit, verdict))

    widths = [max(len(r[i]) for r in table) for i in range(len(table[0]))]
    for r in table:
        print("  ".join(c.ljust(w) for c, w in zip(r, widths)).rstrip())

    refused = values[PROGRAM, "query_refused"]
    if refused and min(refused) < 1:
        notes.append("# Talvix.exe let some session-end queries through while forbidding")
    rounds = len(values[PROGRAM, "window_ms"])
    print(f"\n{rounds} rounds each, taken in turn; spread is min–max over rounds.")
    for n in notes:
        print(n)


if __name__ == "__main__":
    main()
