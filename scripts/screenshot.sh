#!/usr/bin/env bash
# A screenshot of the real program's window: starts QuorvelPatcher.exe under Wine on a
# virtual display, with a sample game folder remembered in its Config.ini, and writes
# the window's picture to docs/window.png (or the file given).
#   scripts/screenshot.sh [OUT.png]
# VARDELM_WINDOWS_BUILD names the Windows build tree to use (default build/windows); it
# is configured and built when needed.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh

root=$PWD
build=$(realpath -m "${VARDELM_WINDOWS_BUILD:-build/windows}")
out=$(realpath -m "${1:-docs/window.png}")
if [[ ! -f $build/CMakeCache.txt ]]; then
  cmake --preset windows -B "$build" >/dev/null
fi
cmake --build "$build" -j "$(nproc)" --target QuorvelPatcher vardelm-sample >/dev/null

export WINEPREFIX=$build/wineprefix
# Our own display, whatever DISPLAY says.
unset VARDELM_KEEP_DISPLAY
source scripts/wine-env.sh
wine_env_start

# The sample lives on the prefix's drive C:, so the box shows a path a player would see.
sample=$WINEPREFIX/drive_c/Games
program_pid=
cleanup() {
  [[ -n $program_pid ]] && kill "$program_pid" 2>/dev/null
  wine_env_stop
  rm -rf "$sample"
}
trap cleanup EXIT
rm -rf "$sample"
mkdir -p "$sample/Vardelm" "$sample/QuorvelPatcher"
cp "$build/bin/QuorvelPatcher.exe" "$sample/QuorvelPatcher/"
"$WINE" "$build/bin/vardelm-sample.exe" 'C:\Games\Vardelm' 'C:\Games\QuorvelPatcher\New.patch' \
  </dev/null >/dev/null 2>&1
# Config.ini as the program writes it: code page 936, CR LF.
printf '[目录]\r\n安装目录=%s\r\n' 'C:\Games\Vardelm' | iconv -f UTF-8 -t CP936 \
  >"$sample/QuorvelPatcher/Config.ini"

"$WINE" 'C:\Games\QuorvelPatcher\QuorvelPatcher.exe' </dev/null >/dev/null 2>&1 &
program_pid=$!

# The window's X11 counterpart carries its caption; wait for it to be mapped.
window=
for _ in $(seq 100); do
  window=$(xdotool search --onlyvisible --name 'Quorvel' 2>/dev/null | head -n 1 || true)
  [[ -n $window ]] && break
  sleep 0.1
done
if [[ -z $window ]]; then
  echo "screenshot: the window did not appear" >&2
  exit 1
fi
sleep 1  # let it paint
eval "$(xdotool getwindowgeometry --shell "$window")"
shot=$(mktemp --suffix=.png)
import -display "$DISPLAY" -window root "$shot"
mkdir -p "$(dirname "$out")"
convert "$shot" -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$out"
rm -f "$shot"
echo "screenshot: ${WIDTH}x${HEIGHT} at ${X},${Y} -> ${out#"$root"/}"
