#!/usr/bin/env python3
"""Peak memory and time of every rivar-pack command on one large generated file.

Usage: pack-memory.py --pack RIVAR_PACK --stub LINUX_PROGRAM --corpus CORPUS_DIR
                      --work WORK_DIR [--size-mib N] [--commands a,b,...] [--json OUT]

The large file is the benchmark corpus concatenated over and over up to N MiB (default
1024), so it holds game-like data of every kind: it compresses as the corpus does. A second
folder holds the same file with its last 64 KiB changed, for a patch build against the
first. Each command is a process of its own, started through /usr/bin/time, which reports
its peak resident size (time's %M, in KiB); its wall time is measured around it.

Commands (all by default): create (--jobs 1 and --jobs 2), create-patch, list, verify,
verify-against, extract, config-show. A command that the given rivar-pack does not know
can be left out with --commands, to measure an older build.
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import time

MIB = 1 << 20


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


def make_large(corpus, path, size):
    """The corpus files, in name order, repeated until `size` bytes (cut there)."""
    if os.path.exists(path) and os.path.getsize(path) == size:
        return
    names = sorted(n for n in os.listdir(corpus) if os.path.isfile(os.path.join(corpus, n)))
    left = size
    with open(path + ".tmp", "wb") as out:
        while left > 0:
            for n in names:
                with open(os.path.join(corpus, n), "rb") as f:
                    data = f.read(left)
                out.write(data)
                left -= len(data)
                if left == 0:
                    break
    os.replace(path + ".tmp", path)


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--pack", required=True, help="the rivar-pack to measure")
    p.add_argument("--stub", required=True, help="the Linux program (resources/rivar)")
    p.add_argument("--corpus", required=True)
    p.add_argument("--work", required=True)
    p.add_argument("--size-mib", type=int, default=1024)
    p.add_argument("--commands", default="create,create-patch,list,verify,verify-against,"
                   "extract,config-show")
    p.add_argument("--json")
    a = p.parse_args()

    size = a.size_mib * MIB
    w = os.path.join(a.work, "pack-memory")
    old, new = os.path.join(w, "old"), os.path.join(w, "new")
    os.makedirs(old, exist_ok=True)
    os.makedirs(new, exist_ok=True)
    make_large(a.corpus, os.path.join(old, "LARGE.DAT"), size)
    # The same file with its last 64 KiB changed, for the patch build.
    large_new = os.path.join(new, "LARGE.DAT")
    if not os.path.exists(large_new) or os.path.getsize(large_new) != size:
        shutil.copyfile(os.path.join(old, "LARGE.DAT"), large_new + ".tmp")
        with open(large_new + ".tmp", "r+b") as f:
            f.seek(size - 64 * 1024)
            f.write(bytes((i * 7) & 0xFF for i in range(64 * 1024)))
        os.replace(large_new + ".tmp", large_new)
    stub = a.stub
    update = os.path.join(w, "UPDATE.exe")
    patch = os.path.join(w, "PATCH.exe")
    extracted = os.path.join(w, "extracted")
    rss_file = os.path.join(w, "time.out")
    common = ["--tz", "UTC", "--force"]
    cases = {
        "create --jobs 1": [a.pack, "create", "--stub", stub, "-o", update, "--jobs", "1"]
        + common + [old],
        "create --jobs 2": [a.pack, "create", "--stub", stub, "-o", update, "--jobs", "2"]
        + common + [old],
        "create (patch)": [a.pack, "create", "--stub", stub, "-o", patch, "--base", old]
        + common + [new],
        "list": [a.pack, "list", update],
        "verify": [a.pack, "verify", update],
        "verify --against": [a.pack, "verify", update, "--against", old],
        "extract": [a.pack, "extract", update, "-C", extracted, "--tz", "UTC"],
        "config show": [a.pack, "config", "show", update],
    }
    wanted = set(a.commands.split(","))
    names = {"create": ["create --jobs 1", "create --jobs 2"], "create-patch": ["create (patch)"],
             "list": ["list"], "verify": ["verify"], "verify-against": ["verify --against"],
             "extract": ["extract"], "config-show": ["config show"]}
    order = [c for key in names if key in wanted for c in names[key]]
    results = {"size_bytes": size, "commands": {}}
    for name in order:
        argv = cases[name]
        if name == "extract":
            shutil.rmtree(extracted, ignore_errors=True)
        elapsed, rss = run_once(argv, rss_file)
        results["commands"][name] = {"seconds": elapsed, "max_rss_kib": rss}
        print("%-18s %8.1f s  peak RSS %9d KiB (%7.1f MiB)" % (name, elapsed, rss, rss / 1024),
              flush=True)
    shutil.rmtree(extracted, ignore_errors=True)
    if a.json:
        with open(a.json, "w") as f:
            json.dump(results, f, indent=2)


if __name__ == "__main__":
    main()
