#!/usr/bin/env python3
"""The benchmark's statistics and report, in one place.

usage: report.py ROWS RESULT ROUND...

ROUND: hyperfine's JSON export of one round; every command's runs are pooled over the rounds.
RESULT: where the pooled runs and their medians are written, as JSON.
ROWS: what to report, one line each, fields separated by tabs, in the order printed:
  ratio LABEL NAME BASE_LABEL BASE LIMIT   the medians of commands NAME and BASE, NAME's <= LIMIT x
  memory LABEL KIB                         a peak resident set, < 6 MiB
  instructions LABEL OURS FLOOR            instruction counts, shown beside the floors' ratios
Prints a line per row with PASS or FAIL for each target, and exits 1 when any is missed.
"""

import json
import statistics
import sys

MEMORY_LIMIT_MIB = 6


def pooled(rounds):
    times = {}
    for path in rounds:
        with open(path) as f:
            for result in json.load(f)["results"]:
                times.setdefault(result["command"], []).extend(result["times"])
    return {name: sorted(runs) for name, runs in times.items()}


def main(rows_path, result_path, *rounds):
    times = pooled(rounds)
    median_ms = {name: statistics.median(runs) * 1000 for name, runs in times.items()}
    with open(result_path, "w") as f:
        json.dump([{"name": n, "times": t, "median": median_ms[n] / 1000} for n, t in times.items()],
                  f, indent=1)
    runs = min(len(t) for t in times.values())
    print(f"\nmedians of {runs} runs (every run in {result_path}):")
    missed = False
    with open(rows_path) as f:
        for line in f:
            kind, label, *fields = line.rstrip("\n").split("\t")
            if kind == "ratio":
                name, base_label, base, limit = fields
                ms, base_ms = median_ms[name], median_ms[base]
                ratio = ms / base_ms
                met = ratio <= float(limit)
                print(f"{label:<24} {ms:8.3f} ms   vs {base_label:<12} {base_ms:8.3f} ms: "
                      f"{ratio:.2f}x (target <= {limit}x)  {'PASS' if met else 'FAIL'}")
            elif kind == "memory":
                mib = int(fields[0]) / 1024
                met = mib < MEMORY_LIMIT_MIB
                print(f"{label:<24} {mib:8.2f} MiB peak resident (target < {MEMORY_LIMIT_MIB} MiB)"
                      f"  {'PASS' if met else 'FAIL'}")
            elif kind == "instructions":
                ours, floor = (int(n) for n in fields)
                met = True
                print(f"{label:<24} {ours:10d} instructions   vs floor    {floor:10d} instructions"
                      " (callgrind)")
            else:
                sys.exit(f"report.py: unknown row {kind!r}")
            missed = missed or not met
    print("some targets were missed" if missed else "all targets met")
    return 1 if missed else 0


if __name__ == "__main__":
    if len(sys.argv) < 4:
        sys.exit(__doc__.strip().splitlines()[2])
    sys.exit(main(*sys.argv[1:]))
