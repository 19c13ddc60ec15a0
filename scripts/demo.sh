#!/usr/bin/env bash
# The main job: builds the installer, prepares a sample game folder and patch, installs
# the patch with vpatch (Linux and Windows builds), then opens the window on a fresh copy
# of the sample under Wine so you can press 安装 yourself.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
jobs=$(nproc)
cmake --preset native >/dev/null && cmake --build --preset native -j "$jobs" >/dev/null
cmake --preset windows >/dev/null && cmake --build --preset windows -j "$jobs" >/dev/null

demo=$PWD/build/demo
rm -rf "$demo" && mkdir -p "$demo/linux/game" "$demo/windows/game" "$demo/window/game"
native=build/native/bin

echo "== vpatch install on Linux"
"$native/vardelm-sample" "$demo/linux/game" "$demo/linux/sample.patch"
set +e
"$native/vpatch" install --dir "$demo/linux/game" "$demo/linux/sample.patch"
echo "exit code $?"
set -e

user_display=${DISPLAY:-}
source scripts/wine-env.sh
wine_env_start
trap wine_env_stop EXIT

echo "== vpatch.exe install under Wine"
"$native/vardelm-sample" "$demo/windows/game" "$demo/windows/sample.patch"
set +e
"$WINE" build/windows/bin/vpatch.exe install --dir "Z:${demo//\//\\}\\windows\\game" \
  "Z:${demo//\//\\}\\windows\\sample.patch" </dev/null | iconv -f CP936 -t UTF-8
echo "exit code ${PIPESTATUS[0]}"
set -e

if [[ ! -f build/windows/bin/QuorvelPatcher.exe ]]; then
  echo "The windowed program is not built yet."
  exit 0
fi
program=$demo/window/program
mkdir -p "$program"
cp build/windows/bin/QuorvelPatcher.exe "$program/"
"$native/vardelm-sample" "$demo/window/game" "$program/New.patch"
# Config.ini as the program writes it: code page 936, CR LF.
printf '[目录]\r\n安装目录=%s\r\n' "Z:${demo//\//\\}\\window\\game" |
  iconv -f UTF-8 -t CP936 >"$program/Config.ini"

if [[ -n $user_display ]]; then
  export DISPLAY=$user_display
  echo "== the window: press 安装 and pick New.patch (the sample); close the window to end"
  "$WINE" "$program/QuorvelPatcher.exe" </dev/null >/dev/null 2>&1 || true
else
  echo "== no display here (DISPLAY is not set): the window runs on a virtual display"
  "$WINE" "$program/QuorvelPatcher.exe" </dev/null >/dev/null 2>&1 &
  sleep 5
  import -display "$DISPLAY" -window root "$demo/window.png" 2>/dev/null &&
    echo "   a screenshot of it is in $demo/window.png"
  "$WINE" taskkill /im QuorvelPatcher.exe /f >/dev/null 2>&1 || kill %1 2>/dev/null || true
  echo "   with a display, run this again to use the window; without one, the same install:"
  echo "   $native/vpatch install --dir GAME_DIR PATCH_FILE"
fi
