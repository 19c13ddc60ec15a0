#!/usr/bin/env bash
# Fails when a Windows program imports a DLL that Windows does not ship: a player gets
# only the .exe, so anything else (a MinGW runtime DLL, say) would be missing there.
# Usage: scripts/check-imports.sh [build/windows/bin]
set -euo pipefail
bin=${1:-build/windows/bin}
objdump=${OBJDUMP:-x86_64-w64-mingw32-objdump}

# DLLs of every Windows from 7 on (msvcrt.dll included: the system's own C runtime).
system_dlls=" advapi32.dll comctl32.dll comdlg32.dll gdi32.dll kernel32.dll msvcrt.dll
  ntdll.dll ole32.dll oleaut32.dll shell32.dll shlwapi.dll user32.dll uxtheme.dll
  version.dll "

status=0
for exe in QuorvelPatcher.exe vpatch.exe; do
  path="$bin/$exe"
  if [ ! -f "$path" ]; then
    echo "check-imports: $path: not built" >&2
    status=1
    continue
  fi
  dlls=$("$objdump" -p "$path" | sed -n 's/^[[:space:]]*DLL Name:[[:space:]]*//p' | tr 'A-Z' 'a-z')
  if [ -z "$dlls" ]; then
    echo "check-imports: $path: no imports found (objdump failed?)" >&2
    status=1
  fi
  for dll in $dlls; do
    case "$system_dlls" in
      *" $dll "* | *" $dll"$'\n'*) ;;
      *)
        echo "check-imports: $exe imports $dll, which Windows does not ship" >&2
        status=1
        ;;
    esac
  done
done
[ "$status" -eq 0 ] && echo "check-imports: both programs import system DLLs only"
exit "$status"
