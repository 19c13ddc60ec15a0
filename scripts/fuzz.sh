#!/usr/bin/env bash
# Fuzzes the patch reader, the whole install and bundles for a given time.
#   scripts/fuzz.sh SECONDS [PROCESSES]
# PROCESSES (default 2) fuzzers run in parallel, shared among the targets, each
# for SECONDS. They start from the corpus in tests/fuzz/corpus; what they learn goes to
# $BUILD/corpus/<target>, what they find to $BUILD/findings/<target>. Add every finding
# to tests/fuzz/corpus/<target>/ once it is fixed. Prints the executions run.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:?usage: scripts/fuzz.sh SECONDS [PROCESSES]}
procs=${2:-2}
build=${BUILD:-build/fuzz}

./scripts/setup.sh
cmake --preset fuzz -B "$build" >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null

targets=(read_patch install bundle)
pids=()
for ((i = 0; i < procs; i++)); do
  t=${targets[i % ${#targets[@]}]}
  mkdir -p "$build/corpus/$t" "$build/findings/$t" "$build/logs"
  # Half of each target's runs may use inputs up to 64 KiB; the rest stay small and fast.
  "$build/bin/${t}_fuzz" "$build/corpus/$t" "tests/fuzz/corpus/$t" \
    -max_total_time="$seconds" -print_final_stats=1 -timeout=10 -rss_limit_mb=2048 \
    -max_len=$((i < 2 ? 4096 : 65536)) -artifact_prefix="$build/findings/$t/" \
    >"$build/logs/$t-$i.log" 2>&1 &
  pids+=($!)
done
status=0
for pid in "${pids[@]}"; do wait "$pid" || status=1; done

total=0
for ((i = 0; i < procs; i++)); do
  t=${targets[i % ${#targets[@]}]}
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$build/logs/$t-$i.log" | grep -o '[0-9]*$' || echo 0)
  echo "$t (process $i): $runs executions"
  total=$((total + runs))
done
echo "total: $total executions in $procs x $seconds s"
findings=$(find "$build/findings" -type f | wc -l)
echo "findings: $findings (in $build/findings)"
if ((status != 0 || findings != 0)); then exit 1; fi
