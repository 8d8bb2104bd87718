#!/usr/bin/env bash
# Builds the fuzz targets (preset `fuzz`, clang, in build/fuzz), writes the seed corpora
# with the archive writer, and runs each target for a bounded time.
#
# Usage: scripts/fuzz/run.sh [seconds per target, default 20] [target...]
#   targets: lzss walk faults (default: all three)
# Each target grows its own corpus in build/fuzz/corpus/<target> (starting from the
# seeds) and runs in a folder of its own; crash inputs land in build/fuzz/artifacts/<target>.
# Exits non-zero when a target fails (a crash, a sanitizer report, a failed check, a hang).
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
seconds=${1:-20}
shift || true
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(lzss walk faults)
build=$root/build/fuzz

cmake --preset fuzz -B "$build" >/dev/null
cmake --build "$build" -j2 --target rivar-fuzz-seeds $(printf 'fuzz_%s ' "${targets[@]}")

rm -rf "$build/seeds"
"$build/fuzz/rivar-fuzz-seeds" "$build/seeds"

status=0
for t in "${targets[@]}"; do
    corpus=$build/corpus/$t
    artifacts=$build/artifacts/$t
    workdir=$build/work/$t
    mkdir -p "$corpus" "$artifacts" "$workdir"
    echo "=== fuzz_$t for ${seconds}s"
    log=$build/fuzz_$t.log
    if (cd "$workdir" && "$build/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=10 \
            -rss_limit_mb=2048 -max_len=70000 -print_final_stats=1 \
            -artifact_prefix="$artifacts/" "$corpus" "$build/seeds/$t") >"$log" 2>&1; then
        runs=$(awk '/^stat::number_of_executed_units/ {print $2}' "$log")
        speed=$(awk '/^stat::average_exec_per_sec/ {print $2}' "$log")
        cov=$(awk '/DONE/ {for (i = 1; i < NF; i++) if ($i == "cov:") print $(i + 1)}' "$log")
        echo "fuzz_$t: ok, ${runs:-?} runs (${speed:-?}/s), coverage ${cov:-?} edges, corpus $(ls "$corpus" | wc -l) inputs"
    else
        status=1
        echo "fuzz_$t: FAILED; the end of $log:"
        tail -40 "$log"
        echo "crash inputs in $artifacts:"
        ls -l "$artifacts"
    fi
done
exit $status
