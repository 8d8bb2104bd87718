#!/usr/bin/env python3
"""Prints the benchmark summary from the result files of scripts/bench/run.sh.

Usage: summary.py RESULTS_DIR

Reads decode.json and encode.json (Google Benchmark JSON), sizes.json (gzip -9 and
zstd -19 sizes) and apply.json (apply-bench.py), whichever exist, and prints one table
with the ratios and the goals they are held against.
"""

import json
import os
import statistics
import sys


def load(path):
    if not os.path.exists(path):
        return None
    with open(path) as f:
        return json.load(f)


def runs_by_name(bench_json):
    """Per benchmark (name without repetition suffixes): list of (real s, cpu s, counters)."""
    out = {}
    for b in bench_json["benchmarks"]:
        if b.get("run_type") != "iteration":
            continue
        name = b["run_name"].split("/iterations:")[0].replace("/real_time", "")
        scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[b.get("time_unit", "ns")]
        out.setdefault(name, []).append((b["real_time"] * scale, b["cpu_time"] * scale, b))
    return out


def median_times(runs):
    return statistics.median(r[0] for r in runs), statistics.median(r[1] for r in runs)


def verdict(ok):
    return "met" if ok else "NOT met"


def main():
    results = sys.argv[1] if len(sys.argv) > 1 else "build/bench/results"
    decode = load(os.path.join(results, "decode.json"))
    encode = load(os.path.join(results, "encode.json"))
    sizes = load(os.path.join(results, "sizes.json"))
    apply = load(os.path.join(results, "apply.json"))
    memory = load(os.path.join(results, "memory.json"))
    corpus_bytes = sizes["corpus_bytes"] if sizes else None
    lines = []
    if sizes:
        lines.append("Corpus: %d files, %.1f MB (%d bytes)" % (sizes["files"], corpus_bytes / 1e6,
                                                             corpus_bytes))
    if decode:
        runs = runs_by_name(decode)
        n = len(next(iter(runs.values())))
        lines.append("")
        lines.append("Decode, whole corpus per iteration, output to /dev/null "
                     "(median of %d interleaved repetitions)" % n)
        lines.append("  %-34s %11s %11s %14s %10s" % ("decoder", "MB/s (cpu)", "MB/s (wall)",
                                                      "input bytes", "vs simple"))
        simple = median_times(runs["decode/simple_byte_at_a_time"])
        for name, label in [("decode/program_LzssDecodeToFile", "program LzssDecodeToFile"),
                            ("decode/simple_byte_at_a_time", "simple byte-at-a-time (same calls)"),
                            ("decode/context_zlib-6", "zlib inflate (level 6 data)"),
                            ("decode/context_lz4", "lz4 frame (default level data)"),
                            ("decode/context_zstd-3", "zstd (level 3 data)")]:
            if name not in runs:
                continue
            real, cpu = median_times(runs[name])
            size = runs[name][0][2].get("compressed_bytes", 0)
            total = corpus_bytes or runs[name][0][2]["bytes_per_second"] * cpu
            lines.append("  %-34s %11.1f %11.1f %14d %9.2fx" % (label, total / cpu / 1e6,
                                                              total / real / 1e6, size,
                                                              simple[1] / cpu))
        real, cpu = median_times(runs["decode/program_LzssDecodeToFile"])
        ratio = simple[1] / cpu
        lines.append("  program vs simple: %.2fx by cpu time, %.2fx by wall time "
                     "(goal >= 2x: %s)" % (ratio, simple[0] / real, verdict(ratio >= 2.0)))
    if encode:
        runs = runs_by_name(encode)
        lines.append("")
        lines.append("Encode, whole corpus (median of %d repetitions)" %
                     len(next(iter(runs.values()))))
        lines.append("  %-34s %11s %14s %10s" % ("encoder", "MB/s (cpu)", "output bytes",
                                                 "of input"))
        opt = runs.get("encode/optimal")
        greedy = runs.get("encode/greedy_binary_tree")
        for label, r in [("optimal", opt), ("greedy binary tree", greedy)]:
            if r:
                _, cpu = median_times(r)
                out = r[0][2]["output_bytes"]
                total = corpus_bytes or r[0][2]["bytes_per_second"] * cpu
                lines.append("  %-34s %11.1f %14d %9.1f%%" % (label, total / cpu / 1e6, out,
                                                              100.0 * out / total))
        if sizes:
            for label, key in [("gzip -9 (per file, context)", "gzip-9"),
                               ("zstd -19 (per file, context)", "zstd-19")]:
                lines.append("  %-34s %11s %14d %9.1f%%" % (label, "-", sizes[key],
                                                            100.0 * sizes[key] / corpus_bytes))
        if opt and greedy:
            o_out, g_out = opt[0][2]["output_bytes"], greedy[0][2]["output_bytes"]
            o_cpu, g_cpu = median_times(opt)[1], median_times(greedy)[1]
            smaller = 100.0 * (g_out - o_out) / g_out
            faster = g_cpu / o_cpu
            lines.append("  optimal vs greedy: %.2f%% smaller, %.2fx as fast by cpu time "
                         "(goals ~1%% smaller: %s; >= 1.5x: %s)"
                         % (smaller, faster, verdict(smaller >= 0.8), verdict(faster >= 1.5)))
        whole = runs.get("encode/optimal_whole_files")
        if opt and whole:
            o_out, w_out = opt[0][2]["output_bytes"], whole[0][2]["output_bytes"]
            more = 100.0 * (o_out - w_out) / w_out
            lines.append("  optimal in 1 MiB blocks vs one parse per whole file: %d vs %d bytes, "
                         "%+.4f%% (goal <= +0.1%%: %s)" % (o_out, w_out, more,
                                                          verdict(more <= 0.1)))
        one, two = runs.get("encode/pool/jobs:1"), runs.get("encode/pool/jobs:2")
        if one and two:
            r1, r2 = median_times(one)[0], median_times(two)[0]
            total = corpus_bytes or one[0][2]["bytes_per_second"] * r1
            speedup = r1 / r2
            lines.append("  encoder pool by wall time: 1 job %.1f MB/s, 2 jobs %.1f MB/s, %.2fx "
                         "(goal >= 1.8x: %s)" % (total / r1 / 1e6, total / r2 / 1e6, speedup,
                                                 verdict(speedup >= 1.8)))
    if apply:
        c = apply["cases"]
        lines.append("")
        lines.append("Apply, whole process, fresh install folder each run "
                     "(median of %d interleaved rounds)" % apply["rounds"])
        lines.append("  %-34s %9s %9s %12s" % ("case", "seconds", "MB/s", "peak RSS KiB"))
        for name, e in c.items():
            mbs = "%9.1f" % e["mb_per_s"] if e["mb_per_s"] else "%9s" % "-"
            lines.append("  %-34s %9.3f %s %12d" % (name, e["median_seconds"], mbs,
                                                    e["max_rss_kib"]))
        for kind, block in [("stored", "0x8000 blocks"), ("compressed", "0x7000..0x7011 blocks")]:
            ratio = apply[kind + "_throughput_ratio"]
            rss = apply[kind + "_rss_over_empty_kib"]
            lines.append("  %s: program/raw O_DSYNC (%s) %.2fx (goal >= 0.85: %s); peak RSS "
                         "%+d KiB over the empty archive (goal <= 1024: %s)"
                         % (kind, block, ratio, verdict(ratio >= 0.85), rss,
                            verdict(rss <= 1024)))
    if memory:
        lines.append("")
        lines.append("rivar-pack on one %d MiB file: peak resident size of each command"
                     % (memory["size_bytes"] >> 20))
        lines.append("  %-34s %9s %12s" % ("command", "seconds", "peak MiB"))
        worst = 0
        for name, e in memory["commands"].items():
            worst = max(worst, e["max_rss_kib"])
            lines.append("  %-34s %9.1f %12.1f" % (name, e["seconds"], e["max_rss_kib"] / 1024))
        lines.append("  largest peak %.1f MiB (goal <= 256 MiB whatever the size: %s)"
                     % (worst / 1024, verdict(worst <= 256 * 1024)))
    print("\n".join(lines))


if __name__ == "__main__":
    main()
