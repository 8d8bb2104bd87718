#!/usr/bin/env bash
# Measures how much of archive/ a fuzz corpus reaches: builds the coverage variants of the
# targets (source-based coverage of the archive code), runs every input of the corpus once
# and prints llvm-cov's report for archive/*.cpp.
#
# Usage: scripts/fuzz/coverage.sh [corpus: seeds|grown, default grown] [target...]
#   seeds: the seed corpora only; grown: build/fuzz/corpus/<target> and the seeds.
# The merged profile and the line-by-line report land in build/fuzz/coverage/.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
which=${1:-grown}
shift || true
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(lzss walk faults)
build=$root/build/fuzz
out=$build/coverage

cmake --preset fuzz -B "$build" >/dev/null
cmake --build "$build" -j2 --target rivar-fuzz-seeds $(printf 'fuzz_%s_cov ' "${targets[@]}")
rm -rf "$build/seeds" "$out"
"$build/fuzz/rivar-fuzz-seeds" "$build/seeds" >/dev/null
mkdir -p "$out"

profiles=()
objects=()
for t in "${targets[@]}"; do
    dirs=("$build/seeds/$t")
    [ "$which" = grown ] && [ -d "$build/corpus/$t" ] && dirs=("$build/corpus/$t" "${dirs[@]}")
    mkdir -p "$build/work/$t"
    (cd "$build/work/$t" && LLVM_PROFILE_FILE="$out/$t.profraw" \
        "$build/fuzz/fuzz_${t}_cov" -runs=0 -max_len=70000 "${dirs[@]}") >"$out/$t.log" 2>&1
    profiles+=("$out/$t.profraw")
    objects+=(-object "$build/fuzz/fuzz_${t}_cov")
    echo "fuzz_$t: $(find "${dirs[@]}" -type f | wc -l) inputs"
done
llvm-profdata merge -sparse "${profiles[@]}" -o "$out/merged.profdata"
sources=("$root"/archive/*.cpp)
llvm-cov report "${objects[@]:1}" -instr-profile="$out/merged.profdata" "${sources[@]}" \
    | tee "$out/report.txt"
llvm-cov show "${objects[@]:1}" -instr-profile="$out/merged.profdata" "${sources[@]}" \
    -show-line-counts-or-regions >"$out/lines.txt"
echo "line-by-line: $out/lines.txt"
