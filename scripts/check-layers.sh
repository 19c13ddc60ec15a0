#!/usr/bin/env bash
# Fails on an include that climbs a layer: each folder of the product may include only
# its own headers and those of the folders below it (docs/DESIGN.md, "Rooms and seams").
# The build's libraries link the same way, but that holds nothing by itself: an inline
# function, a template or a constant included past its layer compiles and links. This
# check is what holds the includes, and those of a header marked private to its folder
# (`// IWYU pragma: private`). The tests are not checked.
# Usage: scripts/check-layers.sh
set -euo pipefail
cd "$(dirname "$0")/.."

# folder → the folders its includes may name (itself among them)
declare -A allowed=(
  [core/text]="core/text"
  [core/platform]="core/text core/platform"
  [core/format]="core/text core/platform core/format"
  [core/install]="core/text core/platform core/format core/install"
  [settings]="core/text core/platform settings"
  [ui/install_job]="core/text core/platform core/format core/install ui/install_job"
  [ui]="core/text core/platform core/format core/install settings ui/install_job ui"
  [cli]="core/text core/platform core/format core/install settings cli"
)

# The install job (ui/install_job.*) is the portable part of ui: it sees no window and no
# setting, so it is judged as a room of its own.
room_of() {
  case "$1" in
    ui/install_job.*) echo ui/install_job ;;
    core/*/*) echo "${1%/*}" ;;
    *) echo "${1%%/*}" ;;
  esac
}

# The header's private mark, if it has one: `// IWYU pragma: private[, include "HEADER"]`.
private_mark() {
  grep -m1 -E '^//[[:space:]]*IWYU pragma: private' "$1"
}

status=0
while IFS= read -r file; do
  room=$(room_of "$file")
  [[ -n ${allowed[$room]+x} ]] || { echo "check-layers: $file: in no known room" >&2; status=1; continue; }
  while IFS= read -r line; do
    inc=${line#*\"}; inc=${inc%%\"*}
    case "$inc" in core/* | settings/* | ui/* | cli/*) ;; *) continue ;; esac
    target=$(room_of "$inc")
    ok=0
    for a in ${allowed[$room]}; do [[ $target == "$a" ]] && ok=1; done
    if [[ $target != "$room" && -f $inc ]] && private=$(private_mark "$inc"); then
      instead=$(sed -n 's/.*include "\(.*\)".*/\1/p' <<<"$private")
      echo "check-layers: $file includes $inc: private to $target${instead:+; include $instead}" >&2
      status=1
    fi
    if ((!ok)); then
      echo "check-layers: $file includes $inc: $room may use only ${allowed[$room]}" >&2
      status=1
    fi
  done < <(grep -E '^[[:space:]]*#[[:space:]]*include[[:space:]]+"' "$file" || true)
done < <(git ls-files 'core/*.h' 'core/*.cpp' 'settings/*.h' 'settings/*.cpp' 'ui/*.h' 'ui/*.cpp' \
  'cli/*.h' 'cli/*.cpp')
[ "$status" -eq 0 ] && echo "check-layers: every include goes down a layer or stays in its room"
exit "$status"
