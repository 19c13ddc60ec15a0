# Sourced by the scripts that run Windows programs: sets up a Wine prefix for the
# Windows build tree, a virtual X display, and a persistent wine server.
#   source scripts/wine-env.sh        exports WINE, WINEPREFIX, LC_ALL, ...
#   wine_env_start                    starts the display (exports DISPLAY) and the server
#   wine_env_stop                     ends the server and the display it started

_wine_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export WINEPREFIX=${WINEPREFIX:-$_wine_root/build/windows/wineprefix}
export WINEDEBUG=-all LC_ALL=zh_CN.UTF-8 WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win64
# The one place the scripts name Wine's programs; another installation sets WINE.
export WINE=${WINE:-/usr/lib/wine/wine64}
_wineserver=$(dirname "$WINE")/wineserver
_wine_xvfb_pid=

wine_env_start() {
  mkdir -p "$(dirname "$WINEPREFIX")"
  if [[ -z ${VARDELM_KEEP_DISPLAY:-} || -z ${DISPLAY:-} ]]; then
    # A display of our own; -displayfd picks a free number.
    local fifo
    fifo=$(mktemp -u)
    mkfifo "$fifo"
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$fifo" </dev/null >/dev/null 2>&1 &
    _wine_xvfb_pid=$!
    local n
    read -r n <"$fifo"
    rm -f "$fifo"
    export DISPLAY=":$n"
  fi
  # A server left on this prefix by an earlier run can hang new processes.
  "$_wineserver" -k </dev/null >/dev/null 2>&1 || true
  "$_wineserver" -w </dev/null >/dev/null 2>&1 || true
  if [[ ! -f $WINEPREFIX/system.reg ]]; then
    "$WINE" wineboot -i </dev/null >/dev/null 2>&1
    "$_wineserver" -w </dev/null >/dev/null 2>&1 || true
    # Without a window manager, closing a window otherwise costs about two seconds.
    "$WINE" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f \
      </dev/null >/dev/null 2>&1
    mkdir -p "$WINEPREFIX/drive_c/windows/Fonts"
    cp -f /usr/share/wine/fonts/marlett.ttf "$WINEPREFIX/drive_c/windows/Fonts/" 2>/dev/null || true
    "$_wineserver" -w </dev/null >/dev/null 2>&1 || true
  fi
  # A persistent server: the first Wine process would otherwise hand it its stdout.
  "$_wineserver" -p </dev/null >/dev/null 2>&1
  "$WINE" wineboot </dev/null >/dev/null 2>&1 || true
}

wine_env_stop() {
  "$_wineserver" -k </dev/null >/dev/null 2>&1 || true
  "$_wineserver" -w </dev/null >/dev/null 2>&1 || true
  if [[ -n $_wine_xvfb_pid ]]; then
    kill "$_wine_xvfb_pid" 2>/dev/null || true
    wait "$_wine_xvfb_pid" 2>/dev/null || true
  fi
}
