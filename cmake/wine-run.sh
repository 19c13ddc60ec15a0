#!/usr/bin/env bash
# Runs a Windows test program under Wine with the code page 936 locale.
# The prefix and the display come from the environment set up by scripts/wine-env.sh;
# without one, the prefix beside the build tree is used.
export WINEDEBUG=-all LC_ALL=zh_CN.UTF-8 WINEDLLOVERRIDES="mscoree,mshtml="
: "${WINEPREFIX:=$(cd "$(dirname "$0")/.." && pwd)/build/windows/wineprefix}"
export WINEPREFIX
exec /usr/lib/wine/wine64 "$@"
