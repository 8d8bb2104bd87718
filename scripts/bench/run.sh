#!/usr/bin/env bash
# Builds the benchmarks (preset host-release, in build/bench), makes the corpus and the
# archives (cached under build/bench), runs every benchmark and prints the summary.
#
# Usage: scripts/bench/run.sh [decode|encode|apply|memory]...   (default: all four)
# Environment: RIVAR_BENCH_REPS (Google Benchmark repetitions, default 7),
#              RIVAR_BENCH_ROUNDS (apply rounds, default 7),
#              RIVAR_BENCH_PACK_MIB (size of the memory group's large file, default 1024).
# Results: build/bench/results/{decode,encode,apply,memory,sizes}.json and summary.txt.
# The memory group runs every rivar-pack command on one large generated file
# (scripts/bench/pack-memory.py) and reports each one's peak resident size.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
build=$root/build/bench
bin=$build/bench
corpus=$build/corpus
work=$build/work
results=$build/results
reps=${RIVAR_BENCH_REPS:-7}
rounds=${RIVAR_BENCH_ROUNDS:-7}
groups=("$@")
[ ${#groups[@]} -eq 0 ] && groups=(decode encode apply memory)

cmake --preset host-release -B "$build" >/dev/null
cmake --build "$build" -j2 --target rivar-bench rivar-bench-archives rivar-bench-apply rivar-bench-raw \
    rivar-pack rivar

# The corpus depends only on its generator.
mkdir -p "$work" "$results"
stamp=$(sha256sum scripts/bench/make-corpus.py | cut -c1-16)
if [ "$(cat "$build/corpus.stamp" 2>/dev/null)" != "$stamp" ]; then
    echo "== making the corpus"
    rm -rf "$corpus" "$corpus.tmp" "$work"/*.rvr "$results/sizes.json"
    python3 scripts/bench/make-corpus.py "$corpus.tmp" >/dev/null
    mv "$corpus.tmp" "$corpus"
    echo "$stamp" >"$build/corpus.stamp"
fi
# The archives depend on the corpus and on the writer linked into rivar-bench-archives.
if [ ! -f "$work/compressed.rvr" ] || [ "$bin/rivar-bench-archives" -nt "$work/compressed.rvr" ]; then
    echo "== making the archives"
    "$bin/rivar-bench-archives" "$corpus" "$work"
fi
# Sizes of the general-purpose compressors, file by file, for context.
if [ ! -f "$results/sizes.json" ]; then
    echo "== gzip -9 and zstd -19 sizes"
    files=0 total=0 gz=0 zs=0
    for f in "$corpus"/*; do
        files=$((files + 1))
        total=$((total + $(stat -c %s "$f")))
        gz=$((gz + $(gzip -9 -c "$f" | wc -c)))
        zs=$((zs + $(zstd -19 -q -c "$f" | wc -c)))
    done
    printf '{"files": %d, "corpus_bytes": %d, "gzip-9": %d, "zstd-19": %d}\n' \
        "$files" "$total" "$gz" "$zs" >"$results/sizes.json"
fi

for g in "${groups[@]}"; do
    case $g in
    decode | encode)
        echo "== $g benchmarks"
        extra=()
        [ "$g" = encode ] && extra=(--benchmark_repetitions="$(( reps < 3 ? reps : 3 ))")
        [ "$g" = decode ] && extra=(--benchmark_repetitions="$reps" --benchmark_min_time=1)
        "$bin/rivar-bench" --group="$g" --corpus="$corpus" --work="$work" \
            --benchmark_enable_random_interleaving=true "${extra[@]}" \
            --benchmark_display_aggregates_only=true \
            --benchmark_out="$results/$g.json" --benchmark_out_format=json
        ;;
    memory)
        echo "== rivar-pack peak memory on a large file"
        python3 scripts/bench/pack-memory.py --pack "$build/tools/pack/rivar-pack" \
            --stub "$build/resources/rivar" \
            --corpus "$corpus" --work "$work" --size-mib "${RIVAR_BENCH_PACK_MIB:-1024}" \
            --json "$results/memory.json"
        ;;
    apply)
        echo "== apply benchmark"
        python3 scripts/bench/apply-bench.py --bin "$bin" --work "$work" --corpus "$corpus" \
            --rounds "$rounds" --json "$results/apply.json"
        ;;
    *)
        echo "unknown group $g" >&2
        exit 2
        ;;
    esac
done

echo
echo "==================== summary ===================="
python3 scripts/bench/summary.py "$results" | tee "$results/summary.txt"
