#!/usr/bin/env bash
# The window's install of case b (500,000 records, 50,000 members) under Wine against
# `vpatch install` under Wine, on the same files. The window sends one progress message
# per rewritten record; vpatch draws no bar when its standard error is not a terminal.
# Usage (from the repository's root, called by scripts/bench.sh --wine):
#   bench/wine_compare.sh NATIVE_BUILD WINDOWS_BUILD RESULTS_DIR [REPS]
set -euo pipefail
native=$(realpath "$1")
windows=$(realpath "$2")
results=$(realpath "$3")
reps=${4:-3}
work=$(realpath -m build/bench-data/wine-b)
bench=$native/bin/vardelm-bench

winpath() { local p=${1//\//\\}; echo "Z:$p"; }

mkdir -p "$work/program" "$results"
# Case b as vardelm-bench makes it: same sizes, same seed.
"$bench" child-generate "$work" b $((256 << 20)) 500000 50000 $((4 << 20)) 20261223 >/dev/null
"$bench" child-patched-copy "$work" >/dev/null
cp "$windows/bin/QuorvelPatcher.exe" "$work/program/"
game=$(winpath "$work")
printf '[目录]\r\n安装目录=%s\r\n' "$game" | iconv -f UTF-8 -t GBK >"$work/program/Config.ini"

export WINEPREFIX=$windows/wineprefix
source scripts/wine-env.sh
wine_env_start
trap wine_env_stop EXIT
timing=$windows/bin/vardelm-wine-timing.exe

value() { sed -n "s/.*\b$2=\([^ ]*\).*/\1/p" "$1"; }
median() { sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
same() { cmp -s "$work/Data.qpk" "$work/patched/Data.qpk" || { echo "$1 left a different archive" >&2; exit 1; }; }

window=() vpatch=() start=()
for ((i = 1; i <= reps; i++)); do
  echo "== wine: run $i of $reps" >&2
  "$bench" child-restore "$work" warm >/dev/null
  "$WINE" "$timing" window "$(winpath "$work/program/QuorvelPatcher.exe")" \
    "$(winpath "$work/program")" "$(winpath "$work/New.patch")" "$(winpath "$work/window.txt")" \
    </dev/null >/dev/null
  [[ $(value "$work/window.txt" installed) == 1 && $(value "$work/window.txt" progress) == 100 ]] ||
    { echo "the window did not report 安装成功 with a full bar" >&2; exit 1; }
  same "the window"
  window+=("$(value "$work/window.txt" seconds)")

  "$bench" child-restore "$work" warm >/dev/null
  "$WINE" "$timing" command "$(winpath "$work/vpatch.txt")" "$(winpath "$windows/bin/vpatch.exe")" \
    install --dir "$game" "$(winpath "$work/New.patch")" </dev/null >/dev/null
  [[ $(value "$work/vpatch.txt" exit) == 0 ]] || { echo "vpatch install failed" >&2; exit 1; }
  same "vpatch"
  vpatch+=("$(value "$work/vpatch.txt" seconds)")

  # What starting vpatch.exe alone costs, to set against the window's timing, which
  # begins with the program already running.
  "$WINE" "$timing" command "$(winpath "$work/start.txt")" "$(winpath "$windows/bin/vpatch.exe")" \
    --help </dev/null >/dev/null
  start+=("$(value "$work/start.txt" seconds)")
done

w=$(printf '%s\n' "${window[@]}" | median)
v=$(printf '%s\n' "${vpatch[@]}" | median)
s=$(printf '%s\n' "${start[@]}" | median)
{
  echo "Case b under Wine, median of $reps (seconds)"
  printf 'window (OK in the Open dialog to the 安装成功 box)  %.3f\n' "$w"
  printf 'vpatch install (process start to exit)            %.3f\n' "$v"
  printf 'vpatch --help (process start alone)               %.3f\n' "$s"
  awk -v w="$w" -v v="$v" -v s="$s" 'BEGIN {
    printf "window / vpatch                                    %.2f\n", w / v
    printf "window / (vpatch - its start)                      %.2f\n", w / (v - s) }'
} | tee "$results/wine.txt"
rm -rf "$work"
