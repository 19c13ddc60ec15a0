#!/usr/bin/env bash
# Kills the real vpatch install with SIGKILL and checks the archive it leaves.
#   scripts/kill-test.sh [KILLS] [SEED]     random moments (default 200 kills, seed 1)
#   scripts/kill-test.sh --short            20 random kills, then every write (CI)
# Random kills: an archive of 100,000 records and a patch of 50,000 entries with a
# 16 MiB payload; each run is killed after a delay drawn (from the seed) over the time
# a whole install takes. Every write: with strace, a small install is killed on entry
# to its n-th pwrite64 (and fsync), for every n, so the write never happens.
# After each kill vardelm-kill-check reads the whole index: every rewritten record
# must point inside the file at the payload's bytes, and every other byte must be as
# it was outside the appended tail. Prints how many kills fell in each phase.
set -euo pipefail
cd "$(dirname "$0")/.."

kills=200
seed=1
short=0
if [[ ${1:-} == --short ]]; then
  short=1
  kills=20
else
  kills=${1:-200}
  seed=${2:-1}
fi
build=${BUILD:-build/native}

cmake --preset native -B "$build" >/dev/null
cmake --build "$build" -j "$(nproc)" --target vpatch vardelm-kill-check vardelm-big-sample >/dev/null
bin=$build/bin

work=$(mktemp -d "${TMPDIR:-/tmp}/vardelm-kill.XXXXXX")
trap 'rm -rf "$work"' EXIT
declare -A phases=()
damaged=0

# check ORIGINAL PATCH AFTER: tallies the phase, keeps a damaged archive for study.
check() {
  local verdict
  if verdict=$("$bin/vardelm-kill-check" "$1" "$2" "$3"); then
    phases[${verdict%% *}]=$((${phases[${verdict%% *}]:-0} + 1))
  else
    damaged=$((damaged + 1))
    cp "$3" "${TMPDIR:-/tmp}/vardelm-damaged-$damaged.qpk" 2>/dev/null || true
    echo "DAMAGED after kill: $verdict" >&2
  fi
}

report() {
  local name
  for name in before-append appending appended rewriting done; do
    printf '  %-14s %d\n' "$name" "${phases[$name]:-0}"
  done
  phases=()
}

# --- Kills at random moments -------------------------------------------------------
mkdir -p "$work/big" "$work/game"
if ((short)); then
  "$bin/vardelm-big-sample" "$work/big" "$work/big.patch" 20000 10000 4
else
  "$bin/vardelm-big-sample" "$work/big" "$work/big.patch" 100000 50000 16
fi
cp "$work/big/Data.qpk" "$work/game/Data.qpk"
start=$(date +%s%N)
"$bin/vpatch" install --dir "$work/game" "$work/big.patch" >/dev/null
took_us=$((($(date +%s%N) - start) / 1000))
echo "== $kills kills at random moments (seed $seed); a whole install takes $((took_us / 1000)) ms"

RANDOM=$seed
for ((i = 0; i < kills; i++)); do
  cp "$work/big/Data.qpk" "$work/game/Data.qpk"
  delay_us=$(((RANDOM * 32768 + RANDOM) % (took_us * 11 / 10 + 1)))
  "$bin/vpatch" install --dir "$work/game" "$work/big.patch" >/dev/null 2>&1 &
  pid=$!
  sleep "$(printf '%d.%06d' $((delay_us / 1000000)) $((delay_us % 1000000)))"
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  check "$work/big/Data.qpk" "$work/big.patch" "$work/game/Data.qpk"
done
report

# --- A kill at every write ----------------------------------------------------------
if ! command -v strace >/dev/null || ! strace -o /dev/null true 2>/dev/null; then
  echo "strace cannot trace here: the kill at every write is skipped"
else
  mkdir -p "$work/small"
  "$bin/vardelm-big-sample" "$work/small" "$work/small.patch" 640 40 1
  cp "$work/small/Data.qpk" "$work/game/Data.qpk"
  writes=$(strace -f -qq -e trace=pwrite64 "$bin/vpatch" install --dir "$work/game" \
    "$work/small.patch" 2>&1 >/dev/null | grep -c '^.*pwrite64(' || true)
  echo "== a kill at each of the $writes writes and the 2 flushes of a 40-entry install"
  for call in pwrite64 fsync; do
    n_max=$writes
    [[ $call == fsync ]] && n_max=2
    for ((n = 1; n <= n_max; n++)); do
      cp "$work/small/Data.qpk" "$work/game/Data.qpk"
      (strace -f -qq -o /dev/null -e trace=$call -e inject=$call:signal=KILL:when=$n \
        "$bin/vpatch" install --dir "$work/game" "$work/small.patch" >/dev/null || true) 2>/dev/null
      check "$work/small/Data.qpk" "$work/small.patch" "$work/game/Data.qpk"
    done
  done
  report
fi

if ((damaged)); then
  echo "FAILED: $damaged archives damaged" >&2
  exit 1
fi
echo "no archive damaged"
