#!/usr/bin/env bash
# Builds and runs every test: the Linux suite, the same suite under AddressSanitizer
# and UBSan, and the Windows suite under Wine (end-to-end window tests included).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
jobs=$(nproc)

for preset in native asan; do
  echo "== $preset build and tests"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
done

echo "== windows build and tests (under Wine)"
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$jobs"
source scripts/wine-env.sh
wine_env_start
trap wine_env_stop EXIT
ctest --preset windows
