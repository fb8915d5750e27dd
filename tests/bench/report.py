#!/usr/bin/env python3
"""The benchmark's statistics and report, in one place.

usage: report.py ROWS RESULT DOC DATE COMMIT MACHINE OPENSSL ROUND...

ROUND: hyperfine's JSON export of one round; every command's runs are pooled over the rounds.
RESULT: where the pooled runs and their medians are written, as JSON.
DOC: where the report is written, as Markdown, headed by DATE, COMMIT, MACHINE and OPENSSL (the
  configuration every client read).
ROWS: the measures and targets, one line each, fields separated by tabs; the targets' rows are
  printed in their order:
  usage NAME FAULTS KIB                     command NAME's minor page faults and peak resident set
  instructions NAME COUNT                   command NAME's user-space instructions
  ratio LABEL NAME BASE_LABEL BASE LIMIT    the medians of commands NAME and BASE, NAME's <= LIMIT x
  limit LABEL NAME MEASURE LIMIT [BASE]     NAME's instructions, faults or peak (MiB) <= LIMIT, or
                                            no target for "-"; BASE's beside it
Prints the report and exits 1 when any target is missed.
"""

import json
import statistics
import sys

UNITS = {"instructions": "instructions", "faults": "minor faults", "peak": "peak memory"}


def pooled(rounds):
    times = {}
    for path in rounds:
        with open(path) as f:
            for result in json.load(f)["results"]:
                times.setdefault(result["command"], []).extend(result["times"])
    return {name: sorted(runs) for name, runs in times.items()}


def shown(measure, value):
    if measure == "peak":
        return f"{value:.2f} MiB"
    return f"{value:,}"


def verdict(value, limit):
    if limit == "-":
        return "", "", True
    met = value <= float(limit)
    return limit, "PASS" if met else "FAIL", met


def main(rows_path, result_path, doc_path, date, commit, machine, openssl, *rounds):
    times = pooled(rounds)
    median_ms = {name: statistics.median(runs) * 1000 for name, runs in times.items()}
    with open(result_path, "w") as f:
        json.dump([{"name": n, "times": t, "median": median_ms[n] / 1000} for n, t in times.items()],
                  f, indent=1)
    with open(rows_path) as f:
        rows = [line.rstrip("\n").split("\t") for line in f]
    measured = {}
    for kind, name, *values in rows:
        if kind == "usage":
            measured[name] = {"faults": int(values[0]), "peak": int(values[1]) / 1024}
    for kind, name, *values in rows:
        if kind == "instructions":
            measured[name]["instructions"] = int(values[0])

    runs = min(len(t) for t in times.values())
    out = [
        "# Benchmarks",
        "",
        "Written by `scripts/bench`, which declares the targets; a run replaces this page.",
        "",
        "| run | |",
        "|---|---|",
        f"| date | {date} |",
        f"| commit | {commit} |",
        f"| machine | {machine} |",
        f"| OpenSSL configuration | {openssl} |",
        f"| times | medians of {runs} runs per command, in rounds of five, on two processors |",
        "| counts | instructions: callgrind; minor faults: the median of five runs, peak memory:"
        " the largest (/usr/bin/time) |",
        "",
        "| measure | corvan-send | against | ratio | target | result | minor faults | peak memory |",
        "|---|---|---|---|---|---|---|---|",
    ]
    missed = False
    for kind, label, *fields in rows:
        if kind != "ratio":
            continue
        name, base_label, base, limit = fields
        ratio = median_ms[name] / median_ms[base]
        met = ratio <= float(limit)
        missed = missed or not met
        ours, theirs = measured[name], measured[base]
        out.append(f"| {label}, time | {median_ms[name]:.3f} ms | {base_label}"
                   f" {median_ms[base]:.3f} ms | {ratio:.3f}× | ≤ {limit}× |"
                   f" {'PASS' if met else 'FAIL'} | {ours['faults']} / {theirs['faults']} |"
                   f" {ours['peak']:.2f} / {theirs['peak']:.2f} MiB |")
    out += ["", "| measure | corvan-send | against | ratio | target | result |",
            "|---|---|---|---|---|---|"]
    for kind, label, *fields in rows:
        if kind != "limit":
            continue
        name, measure, limit, *base = fields
        value = measured[name][measure]
        target, result, met = verdict(value, limit)
        missed = missed or not met
        against = ratio = ""
        if base:
            other = measured[base[0]][measure]
            against = f"{base[0]} {shown(measure, other)}"
            ratio = f"{value / other:.2f}×" if other else ""
        if target:
            target = f"≤ {shown(measure, float(target) if measure == 'peak' else int(target))}"
        out.append(f"| {label}, {UNITS[measure]} | {shown(measure, value)} | {against} | {ratio} |"
                   f" {target} | {result} |")
    out += ["", "Some targets were missed." if missed else "All targets were met."]
    text = "\n".join(out) + "\n"
    with open(doc_path, "w") as f:
        f.write(text)
    print(text, end="")
    return 1 if missed else 0


if __name__ == "__main__":
    if len(sys.argv) < 9:
        sys.exit(__doc__.strip().splitlines()[2])
    sys.exit(main(*sys.argv[1:]))
