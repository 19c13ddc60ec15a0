#!/usr/bin/env bash
# Measures the install against the I/O floor, a literal reading of the rules and
# xdelta3 on synthetic archives, runs the manifest micro-benchmarks, and draws
# docs/install-time.png. Needs about 3 GiB free under build/. Arguments go to
# vardelm-bench (for example --cold, --reps 5, --case b). See docs/PERFORMANCE.md.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
build=${VARDELM_BENCH_BUILD:-build/native}
results=${VARDELM_BENCH_RESULTS:-build/bench-results}

cmake --preset native -B "$build" >/dev/null
cmake --build "$build" -j "$(nproc)" --target vardelm-bench vardelm-manifest-bench
mkdir -p "$results"

"$build/bin/vardelm-bench" --work build/bench-data --out "$results/results.tsv" "$@" |
  tee "$results/table.txt"
echo
"$build/bin/vardelm-manifest-bench" --benchmark_min_time=0.5 | tee "$results/manifest.txt"
gnuplot -e "results='$results/results.tsv'; output='docs/install-time.png'" bench/plot.gp
echo "Results in $results; plot in docs/install-time.png"
