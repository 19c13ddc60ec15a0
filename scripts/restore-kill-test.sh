#!/usr/bin/env bash
# Kills the real vpatch restore with SIGKILL, runs vpatch repair, checks the archive, then
# runs the same restore again, which must give the backup's archive byte for byte; and a
# restore over a damaged journal, killed at each of its writes, flushes and truncations.
#   scripts/restore-kill-test.sh [KILLS] [SEED]   random moments (default 100, seed 1)
#   scripts/restore-kill-test.sh --short          20 kills of a smaller restore, then every write
# Random kills: an archive of 100,000 records and a 16 MiB patch of 50,000 entries,
# installed after the backup; each restore is killed after a delay drawn over the time a
# whole restore takes. Every write: with strace, a small restore is killed on entry to its
# n-th pwrite64, fsync and ftruncate, for every n. After the kill and repair the archive
# must be as before the restore (its bytes all there, a tail allowed) or the backup's
# archive exactly; the second restore must then give the backup's archive.
# Over a damaged journal (an install killed at its first record write, its trailer garbled
# since): after each kill the archive must still read as damaged (install and repair exit
# 8, nothing written) or be completed to the backup's archive by repair and by an install
# (which then installs as on the backup's archive); the same restore again gives it.
set -euo pipefail
cd "$(dirname "$0")/.."

short=0
if [[ ${1:-} == --short ]]; then
  short=1
  kills=20
  seed=1
else
  kills=${1:-100}
  seed=${2:-1}
fi
build=${BUILD:-build/native}
cmake --preset native -B "$build" >/dev/null
cmake --build "$build" -j 8 --target vpatch vardelm-big-sample >/dev/null
bin=$build/bin

work=$(mktemp -d "${TMPDIR:-/tmp}/vardelm-restore-kill.XXXXXX")
trap 'rm -rf "$work"' EXIT
declare -A ends=()
failed=0

# prefix_of SMALL BIG: whether BIG starts with SMALL's bytes.
prefix_of() { cmp -s -n "$(stat -c %s "$1")" "$1" "$2" && (($(stat -c %s "$2") >= $(stat -c %s "$1"))); }

# check ORIGINAL INSTALLED BACKUP GAME: repair, judge, restore again, compare.
check() {
  local state code=0
  "$bin/vpatch" repair --dir "$4" >/dev/null 2>&1 || code=$?
  if prefix_of "$2" "$4/Data.qpk"; then
    state="as before (repair exit $code)"
  elif cmp -s "$1" "$4/Data.qpk"; then
    state="the backup's bytes (repair exit $code)"
  else
    state=NEITHER
    failed=$((failed + 1))
    echo "NEITHER as before nor the backup's bytes after a kill and repair" >&2
  fi
  ends[$state]=$((${ends[$state]:-0} + 1))
  if ! "$bin/vpatch" restore "$3" --dir "$4" >/dev/null 2>"$work/restore.err" ||
    ! cmp -s "$1" "$4/Data.qpk"; then
    failed=$((failed + 1))
    echo "the restore run again did not give the backup's archive: $(cat "$work/restore.err")" >&2
  fi
}

report() {
  local name
  for name in "${!ends[@]}"; do printf '  %-40s %d\n' "$name" "${ends[$name]}"; done | sort
  ends=()
}

# prepare NAME RECORDS ENTRIES MIB: the archive, its backup, and the archive after an install.
prepare() {
  mkdir -p "$work/$1" "$work/game"
  "$bin/vardelm-big-sample" "$work/$1" "$work/$1.patch" "$2" "$3" "$4"
  "$bin/vpatch" backup --dir "$work/$1" -o "$work/$1.backup" >/dev/null
  cp "$work/$1/Data.qpk" "$work/$1.original"
  "$bin/vpatch" install --dir "$work/$1" "$work/$1.patch" >/dev/null
  cp "$work/$1/Data.qpk" "$work/$1.installed"
}

if ((short)); then prepare big 20000 10000 4; else prepare big 100000 50000 16; fi
for run in 1 2; do
  cp "$work/big.installed" "$work/game/Data.qpk"
  start=$(date +%s%N)
  "$bin/vpatch" restore "$work/big.backup" --dir "$work/game" >/dev/null
  took_us=$((($(date +%s%N) - start) / 1000))
done
echo "== $kills restores killed at random moments (seed $seed); a whole restore takes $((took_us / 1000)) ms"
RANDOM=$seed
for ((i = 0; i < kills; i++)); do
  cp "$work/big.installed" "$work/game/Data.qpk"
  delay_us=$(((RANDOM * 32768 + RANDOM) % (took_us * 11 / 10 + 1)))
  "$bin/vpatch" restore "$work/big.backup" --dir "$work/game" >/dev/null 2>&1 &
  pid=$!
  sleep "$(printf '%d.%06d' $((delay_us / 1000000)) $((delay_us % 1000000)))"
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  check "$work/big.original" "$work/big.installed" "$work/big.backup" "$work/game"
done
report

if ! command -v strace >/dev/null || ! strace -o /dev/null true 2>/dev/null; then
  echo "strace cannot trace here: the kill at every write is skipped"
else
  prepare small 640 40 1
  calls=(pwrite64 fsync ftruncate)
  declare -A count=()
  cp "$work/small.installed" "$work/game/Data.qpk"
  trace=$(strace -f -qq -e trace=pwrite64,fsync,ftruncate "$bin/vpatch" restore "$work/small.backup" \
    --dir "$work/game" 2>&1 >/dev/null)
  for call in "${calls[@]}"; do count[$call]=$(grep -c "^.*$call(" <<<"$trace" || true); done
  echo "== a restore killed at each of its ${count[pwrite64]} writes, ${count[fsync]} flushes and" \
    "${count[ftruncate]} truncations, then repair and the restore again"
  for call in "${calls[@]}"; do
    for ((n = 1; n <= count[$call]; n++)); do
      cp "$work/small.installed" "$work/game/Data.qpk"
      (strace -f -qq -o /dev/null -e trace=$call -e inject=$call:signal=KILL:when=$n \
        "$bin/vpatch" restore "$work/small.backup" --dir "$work/game" >/dev/null || true) 2>/dev/null
      check "$work/small.original" "$work/small.installed" "$work/small.backup" "$work/game"
    done
  done
  report

  # The damaged journal: a second patch for the same archive, its install killed at its
  # first record write (the payload's, the journal's and its marks' writes went through),
  # then a byte of its trailer's block count garbled.
  mkdir -p "$work/second"
  "$bin/vardelm-big-sample" "$work/second" "$work/second.patch" 640 20 1
  cp "$work/small.original" "$work/game/Data.qpk"
  "$bin/vpatch" install --dir "$work/game" "$work/second.patch" >/dev/null
  cp "$work/game/Data.qpk" "$work/second.expected"  # the second patch on the backup's archive
  cp "$work/small.installed" "$work/game/Data.qpk"
  (strace -f -qq -o /dev/null -e trace=pwrite64 -e inject=pwrite64:signal=KILL:when=4 \
    "$bin/vpatch" install --dir "$work/game" "$work/second.patch" >/dev/null || true) 2>/dev/null
  size=$(stat -c %s "$work/game/Data.qpk")
  printf '\x5a' | dd of="$work/game/Data.qpk" bs=1 seek=$((size - 40)) conv=notrunc status=none
  cp "$work/game/Data.qpk" "$work/damaged"
  code=0
  "$bin/vpatch" install --dir "$work/game" "$work/second.patch" >/dev/null 2>&1 || code=$?
  if ((code != 8)); then
    echo "the damaged sample does not read as damaged (install exit $code)" >&2
    exit 1
  fi

  # check_damaged: install, repair and the same restore, each on its own copy.
  check_damaged() {
    local state code=0 copy=$work/copy
    mkdir -p "$copy"
    cp "$work/game/Data.qpk" "$copy/Data.qpk"
    "$bin/vpatch" repair --dir "$copy" >/dev/null 2>&1 || code=$?
    if ((code == 8)) && cmp -s "$work/game/Data.qpk" "$copy/Data.qpk"; then
      state="still damaged"
    elif ((code == 0)) && cmp -s "$work/small.original" "$copy/Data.qpk"; then
      state="the backup's bytes once completed"
    else
      state=NEITHER
      failed=$((failed + 1))
      echo "repair after a kill over a damaged journal: exit $code, neither damaged nor the backup's" >&2
    fi
    ends[$state]=$((${ends[$state]:-0} + 1))
    cp "$work/game/Data.qpk" "$copy/Data.qpk"
    code=0
    "$bin/vpatch" install --dir "$copy" "$work/second.patch" >/dev/null 2>&1 || code=$?
    if [[ $state == "still damaged" ]]; then
      if ((code != 8)) || ! cmp -s "$work/game/Data.qpk" "$copy/Data.qpk"; then
        failed=$((failed + 1))
        echo "an install over what still reads as damaged: exit $code" >&2
      fi
    elif ((code != 0)) || ! cmp -s "$work/second.expected" "$copy/Data.qpk"; then
      failed=$((failed + 1))
      echo "an install after the restore's completion: exit $code, not as on the backup's archive" >&2
    fi
    if ! "$bin/vpatch" restore "$work/small.backup" --dir "$work/game" >/dev/null 2>"$work/restore.err" ||
      ! cmp -s "$work/small.original" "$work/game/Data.qpk"; then
      failed=$((failed + 1))
      echo "the restore run again over a damaged journal did not give the backup's archive: $(cat "$work/restore.err")" >&2
    fi
  }

  cp "$work/damaged" "$work/game/Data.qpk"
  trace=$(strace -f -qq -e trace=pwrite64,fsync,ftruncate "$bin/vpatch" restore "$work/small.backup" \
    --dir "$work/game" 2>&1 >/dev/null)
  if ! cmp -s "$work/small.original" "$work/game/Data.qpk"; then
    echo "the restore over the damaged journal did not give the backup's archive" >&2
    exit 1
  fi
  for call in "${calls[@]}"; do count[$call]=$(grep -c "^.*$call(" <<<"$trace" || true); done
  echo "== a restore over a damaged journal killed at each of its ${count[pwrite64]} writes," \
    "${count[fsync]} flushes and ${count[ftruncate]} truncations, then an install, a repair" \
    "and the restore again"
  for call in "${calls[@]}"; do
    for ((n = 1; n <= count[$call]; n++)); do
      cp "$work/damaged" "$work/game/Data.qpk"
      (strace -f -qq -o /dev/null -e trace=$call -e inject=$call:signal=KILL:when=$n \
        "$bin/vpatch" restore "$work/small.backup" --dir "$work/game" >/dev/null || true) 2>/dev/null
      check_damaged
    done
  done
  report
fi

if ((failed)); then
  echo "FAILED: $failed restores" >&2
  exit 1
fi
echo "every killed restore left the archive as before or the backup's, and restored again"
