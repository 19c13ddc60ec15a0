#!/usr/bin/env bash
# A screenshot of the real program's window: starts QuorvelPatcher.exe under Wine on a
# virtual display, with a sample game folder remembered in its Config.ini, and writes
# the window's picture to docs/window.png (or the file given).
#   scripts/screenshot.sh [--dpi N] [--lang LOCALE] [OUT.png]
# --dpi: the display's DPI (96 is 100 %, 144 is 150 %), in a prefix of its own;
# --lang: the language for non-Unicode programs, as LC_ALL (default zh_CN.UTF-8).
# VARDELM_WINDOWS_BUILD names the Windows build tree to use (default build/windows); it
# is configured and built when needed.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh

dpi=96
lang=zh_CN.UTF-8
while [[ $# -gt 0 ]]; do
  case $1 in
    --dpi) dpi=$2; shift 2 ;;
    --lang) lang=$2; shift 2 ;;
    *) break ;;
  esac
done
root=$PWD
build=$(realpath -m "${VARDELM_WINDOWS_BUILD:-build/windows}")
out=$(realpath -m "${1:-docs/window.png}")
if [[ ! -f $build/CMakeCache.txt ]]; then
  cmake --preset windows -B "$build" >/dev/null
fi
cmake --build "$build" -j "$(nproc)" --target QuorvelPatcher vardelm-sample >/dev/null

# A prefix of its own, so the settings below never reach the tests' prefixes (Wine reads
# LogPixels when a process starts, so one prefix serves every scale).
export WINEPREFIX=$build/wineprefix-screenshot
# Our own display, whatever DISPLAY says.
unset VARDELM_KEEP_DISPLAY
source scripts/wine-env.sh
export LC_ALL=$lang
wine_env_start
"$WINE" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f \
  </dev/null >/dev/null 2>&1
# Windows links its dialog fonts to a Chinese font on every language (SystemLink), so a
# Chinese text shows in them; a Wine prefix of another language has no such link, and
# would draw boxes. Give it the one real Windows has, to a Chinese font of this machine.
for face in 'Tahoma' 'MS Shell Dlg' 'MS Shell Dlg 2' 'Microsoft Sans Serif'; do
  "$WINE" reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink' \
    /v "$face" /t REG_MULTI_SZ /d 'wqy-microhei.ttc,WenQuanYi Micro Hei' /f </dev/null >/dev/null 2>&1
done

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
echo "screenshot: ${WIDTH}x${HEIGHT} at ${X},${Y}, $dpi DPI, $lang -> ${out#"$root"/}"
