#!/usr/bin/env bash
# Kills the real vpatch install with SIGKILL, runs vpatch repair, and checks the archive.
#   scripts/kill-test.sh [KILLS] [SEED]     random moments (default 200 kills, seed 1)
#   scripts/kill-test.sh --short            20 random kills, then every write (CI)
# Random kills: an archive of 100,000 records and a patch of 50,000 entries with a
# 16 MiB payload; each run is killed after a delay drawn (from the seed) over the time
# a whole install takes. Every write: with strace, a small install is killed on entry
# to its n-th pwrite64, fsync and ftruncate, for every n, so that call never happens;
# then vpatch repair, itself killed the same way at each of its own writes, and run again.
# After each kill and repair vardelm-kill-check reads the whole archive: it must be the
# original (an unreferenced tail allowed) or exactly the fully patched archive, never a
# mix. Prints what repair found and what the archive was, per kind of kill.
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
declare -A ends=()
damaged=0

# repair_and_check ORIGINAL PATCH GAME_DIR: repairs, tallies what repair did and the
# archive's state, keeps a damaged archive for study.
repair_and_check() {
  local repaired verdict code=0
  "$bin/vpatch" repair --dir "$3" >"$work/repair.out" 2>&1 || code=$?
  case $code in
    0) if grep -q -e '^No interrupted install' -e '无需修复' "$work/repair.out"; then repaired=nothing; else repaired=completed; fi ;;
    *) repaired="repair-exit-$code" ;;
  esac
  if verdict=$("$bin/vardelm-kill-check" "$1" "$2" "$3/Data.qpk"); then
    ends["$repaired -> $verdict"]=$((${ends["$repaired -> $verdict"]:-0} + 1))
  else
    damaged=$((damaged + 1))
    cp "$3/Data.qpk" "${TMPDIR:-/tmp}/vardelm-damaged-$damaged.qpk" 2>/dev/null || true
    echo "MIXED after kill and repair ($repaired): $verdict" >&2
  fi
  [[ $code == 0 ]] || { damaged=$((damaged + 1)); echo "repair exited $code" >&2; }
}

report() {
  local name
  for name in "${!ends[@]}"; do printf '  %-30s %d\n' "$name" "${ends[$name]}"; done | sort
  ends=()
}

# --- Kills at random moments -------------------------------------------------------
mkdir -p "$work/big" "$work/game"
if ((short)); then
  "$bin/vardelm-big-sample" "$work/big" "$work/big.patch" 20000 10000 4
else
  "$bin/vardelm-big-sample" "$work/big" "$work/big.patch" 100000 50000 16
fi
# Timed the second time, as the kills' runs find the files in the page cache.
for run in 1 2; do
  cp "$work/big/Data.qpk" "$work/game/Data.qpk"
  start=$(date +%s%N)
  "$bin/vpatch" install --dir "$work/game" "$work/big.patch" >/dev/null
  took_us=$((($(date +%s%N) - start) / 1000))
done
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
  repair_and_check "$work/big/Data.qpk" "$work/big.patch" "$work/game"
done
report

# --- A kill at every write ----------------------------------------------------------
if ! command -v strace >/dev/null || ! strace -o /dev/null true 2>/dev/null; then
  echo "strace cannot trace here: the kill at every write is skipped"
else
  mkdir -p "$work/small"
  "$bin/vardelm-big-sample" "$work/small" "$work/small.patch" 640 40 1
  cp "$work/small/Data.qpk" "$work/game/Data.qpk"
  calls=(pwrite64 fsync ftruncate)
  declare -A count=()
  trace=$(strace -f -qq -e trace=pwrite64,fsync,ftruncate "$bin/vpatch" install --dir "$work/game" \
    "$work/small.patch" 2>&1 >/dev/null)
  for call in "${calls[@]}"; do count[$call]=$(grep -c "^.*$call(" <<<"$trace" || true); done
  echo "== a kill at each of the ${count[pwrite64]} writes, ${count[fsync]} flushes and" \
    "${count[ftruncate]} truncation of a 40-entry install, then repair"
  for call in "${calls[@]}"; do
    for ((n = 1; n <= count[$call]; n++)); do
      cp "$work/small/Data.qpk" "$work/game/Data.qpk"
      (strace -f -qq -o /dev/null -e trace=$call -e inject=$call:signal=KILL:when=$n \
        "$bin/vpatch" install --dir "$work/game" "$work/small.patch" >/dev/null || true) 2>/dev/null
      repair_and_check "$work/small/Data.qpk" "$work/small.patch" "$work/game"
    done
  done
  report

  # An install killed at its first record write leaves its journal; repair is then
  # killed at each of its own writes, and run again.
  interrupted=$work/interrupted.qpk
  cp "$work/small/Data.qpk" "$work/game/Data.qpk"
  # Its writes: the payload, the journal, the journal's marks, then the first record.
  (strace -f -qq -o /dev/null -e trace=pwrite64 -e inject=pwrite64:signal=KILL:when=4 \
    "$bin/vpatch" install --dir "$work/game" "$work/small.patch" >/dev/null || true) 2>/dev/null
  cp "$work/game/Data.qpk" "$interrupted"
  trace=$(strace -f -qq -e trace=pwrite64,fsync,ftruncate "$bin/vpatch" repair --dir "$work/game" \
    2>&1 >/dev/null)
  for call in "${calls[@]}"; do count[$call]=$(grep -c "^.*$call(" <<<"$trace" || true); done
  echo "== repair killed at each of its ${count[pwrite64]} writes, ${count[fsync]} flushes and" \
    "${count[ftruncate]} truncation, then repaired again"
  if ((count[pwrite64] == 0)); then
    echo "FAILED: the install killed at its first record write left no journal to repair" >&2
    damaged=$((damaged + 1))
  fi
  for call in "${calls[@]}"; do
    for ((n = 1; n <= count[$call]; n++)); do
      cp "$interrupted" "$work/game/Data.qpk"
      (strace -f -qq -o /dev/null -e trace=$call -e inject=$call:signal=KILL:when=$n \
        "$bin/vpatch" repair --dir "$work/game" >/dev/null || true) 2>/dev/null
      repair_and_check "$work/small/Data.qpk" "$work/small.patch" "$work/game"
    done
  done
  report
fi

if ((damaged)); then
  echo "FAILED: $damaged archives mixed or not repaired" >&2
  exit 1
fi
echo "every archive original or fully patched after repair"
