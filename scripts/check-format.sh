#!/usr/bin/env bash
# Fails, naming each file, when a C++ source differs from what clang-format makes of it
# under the repo's .clang-format (the tree is held to Debian 12's clang-format 14).
# Fix with: clang-format -i FILE...
# Usage: scripts/check-format.sh
set -euo pipefail
cd "$(dirname "$0")/.."

format=${CLANG_FORMAT:-clang-format}
command -v "$format" >/dev/null || { echo "check-format: $format not found (scripts/setup.sh)" >&2; exit 1; }
# --dry-run reports each difference as FILE:LINE:COL: warning: ...; a file clang-format
# cannot read or parse fails the run instead.
report=$(git ls-files -z '*.cpp' '*.h' | xargs -0 "$format" --dry-run 2>&1) || {
  echo "$report" >&2
  echo "check-format: $format failed" >&2
  exit 1
}
differ=$(sed -n 's/^\(.*\):[0-9]*:[0-9]*: warning: code should be clang-formatted.*/\1/p' \
  <<<"$report" | sort -u)
if [[ -n $differ ]]; then
  echo "check-format: not as $("$format" --version | sed 's/.*\(clang-format\)/\1/') makes them:" >&2
  echo "$differ" | sed 's/^/  /' >&2
  echo "check-format: fix with: $format -i <file>..." >&2
  exit 1
fi
echo "check-format: every C++ source is as clang-format makes it"
