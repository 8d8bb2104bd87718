#!/usr/bin/env python3
"""Whole-process apply benchmark: the program's walk against raw O_DSYNC writes.

Usage: apply-bench.py --bin BIN_DIR --work WORK_DIR --corpus CORPUS_DIR [--rounds N]
                      [--json OUT]

WORK_DIR holds stored.rvr, compressed.rvr, empty.rvr and the two plans made by
rivar-bench-archives. Each round runs every case once, in a shuffled order, into a fresh
install folder (emptied and synced before each run), so that the cases meet the same
machine conditions: ratios come from one run of this script. Each run is a process of its
own, started through /usr/bin/time, which reports its peak resident size (the maximum
resident set size of time -v); its wall time is measured around it. (The resident size
that wait4 reports for a child started by Python itself would include the part of
Python's own that the child held before exec.)
"""

import argparse
import filecmp
import json
import os
import random
import shutil
import statistics
import subprocess
import sys
import time


def run_once(argv, rss_file):
    start = time.perf_counter()
    proc = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", rss_file] + argv,
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    elapsed = time.perf_counter() - start
    if proc.returncode != 0:
        sys.exit("%s failed (%d): %s" % (" ".join(argv), proc.returncode,
                                         proc.stderr.decode(errors="replace")))
    with open(rss_file) as f:
        return elapsed, int(f.read().split()[-1])  # seconds, KiB


def fresh(folder):
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    os.sync()


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--bin", required=True)
    p.add_argument("--work", required=True)
    p.add_argument("--corpus", required=True)
    p.add_argument("--rounds", type=int, default=5)
    p.add_argument("--json")
    a = p.parse_args()

    apply = os.path.join(a.bin, "rivar-bench-apply")
    raw = os.path.join(a.bin, "rivar-bench-raw")
    w = a.work
    install = os.path.join(w, "install")
    rss_file = os.path.join(w, "time.out")
    cases = {
        "stored/program": [apply, os.path.join(w, "stored.rvr"), install],
        "stored/raw": [raw, os.path.join(w, "stored.plan"), install],
        "compressed/program": [apply, os.path.join(w, "compressed.rvr"), install],
        "compressed/raw": [raw, os.path.join(w, "compressed.plan"), install],
        "empty/program": [apply, os.path.join(w, "empty.rvr"), install],
    }
    corpus_files = sorted(os.listdir(a.corpus))
    total_bytes = sum(os.path.getsize(os.path.join(a.corpus, f)) for f in corpus_files)

    # Every case must write the corpus exactly (the empty archive: nothing).
    for name, argv in cases.items():
        fresh(install)
        run_once(argv, rss_file)
        written = sorted(os.listdir(install))
        expected = [] if name.startswith("empty") else corpus_files
        if written != expected:
            sys.exit("%s wrote %d files, expected %d" % (name, len(written), len(expected)))
        for f in written:
            if not filecmp.cmp(os.path.join(install, f), os.path.join(a.corpus, f), shallow=False):
                sys.exit("%s wrote %s wrongly" % (name, f))

    rng = random.Random(1)
    times = {name: [] for name in cases}
    rss = {name: [] for name in cases}
    for r in range(a.rounds):
        order = list(cases)
        rng.shuffle(order)
        for name in order:
            fresh(install)
            elapsed, maxrss = run_once(cases[name], rss_file)
            times[name].append(elapsed)
            rss[name].append(maxrss)
        print("round %d/%d done" % (r + 1, a.rounds), file=sys.stderr)
    shutil.rmtree(install, ignore_errors=True)

    result = {"bytes": total_bytes, "rounds": a.rounds, "cases": {}}
    for name in cases:
        t = statistics.median(times[name])
        result["cases"][name] = {
            "median_seconds": t,
            "all_seconds": times[name],
            "mb_per_s": total_bytes / t / 1e6 if not name.startswith("empty") else None,
            "max_rss_kib": max(rss[name]),
        }
    c = result["cases"]
    for kind in ("stored", "compressed"):
        result[kind + "_throughput_ratio"] = (c[kind + "/raw"]["median_seconds"]
                                              / c[kind + "/program"]["median_seconds"])
        result[kind + "_rss_over_empty_kib"] = (c[kind + "/program"]["max_rss_kib"]
                                                - c["empty/program"]["max_rss_kib"])
    if a.json:
        with open(a.json, "w") as f:
            json.dump(result, f, indent=2)
    for name in cases:
        e = c[name]
        mbs = "%8.1f MB/s" % e["mb_per_s"] if e["mb_per_s"] else "%13s" % "-"
        print("%-20s %8.3f s %s  max RSS %6d KiB" % (name, e["median_seconds"], mbs,
                                                    e["max_rss_kib"]))
    for kind in ("stored", "compressed"):
        print("%s: program/raw throughput %.2fx, peak RSS +%d KiB over the empty archive"
              % (kind, result[kind + "_throughput_ratio"], result[kind + "_rss_over_empty_kib"]))


if __name__ == "__main__":
    main()
