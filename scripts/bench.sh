#!/usr/bin/env bash
# Measures the install against the I/O floor, a literal reading of the rules and
# xdelta3 on synthetic archives, runs the manifest micro-benchmarks, and draws
# docs/install-time.png. docs/PERFORMANCE.md says how long it takes and the room it needs.
#   --wine   also times the window's install against vpatch install under Wine
# Other arguments go to vardelm-bench (for example --cold, --reps 5, --case b).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
build=${VARDELM_BENCH_BUILD:-build/bench}
results=${VARDELM_BENCH_RESULTS:-build/bench-results}
windows_build=${VARDELM_BENCH_WINDOWS_BUILD:-build/bench-windows}

with_wine=0
args=()
for a in "$@"; do
  if [[ $a == --wine ]]; then with_wine=1; else args+=("$a"); fi
done

cmake --preset bench -B "$build" >/dev/null
cmake --build "$build" -j "$(nproc)" --target vardelm-bench vardelm-manifest-bench vpatch
mkdir -p "$results"

"$build/bin/vardelm-bench" --work build/bench-data --out "$results/results.tsv" ${args[@]+"${args[@]}"} |
  tee "$results/table.txt"
echo
"$build/bin/vardelm-manifest-bench" --benchmark_min_time=0.5 | tee "$results/manifest.txt"
# VARDELM_BENCH_BEFORE: a results.tsv of an earlier build, drawn beside this one.
before=${VARDELM_BENCH_BEFORE:+; before='$VARDELM_BENCH_BEFORE'}
gnuplot -e "results='$results/results.tsv'; output='docs/install-time.png'$before" bench/plot.gp
echo "Results in $results; plot in docs/install-time.png"

if ((with_wine)); then
  # A Windows tree of its own: the windows preset does not build the benchmarks.
  cmake --preset bench-windows -B "$windows_build" >/dev/null
  cmake --build "$windows_build" -j "$(nproc)" --target QuorvelPatcher vpatch vardelm-wine-timing
  bench/wine_compare.sh "$build" "$windows_build" "$results" 3
fi
