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

# The real vpatch killed at random moments and at each of its writes (the long run is
# scripts/kill-test.sh; fuzzing is scripts/fuzz.sh, its corpus replays in the suites).
echo "== kill test (short)"
./scripts/kill-test.sh --short

# The install directory is read by the install job's thread while the UI thread may
# replace it: its test runs under ThreadSanitizer too (that binary only, to stay short).
echo "== tsan: settings tests"
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$jobs" --target settings_tests
build/tsan/bin/settings_tests --gtest_brief=1

echo "== windows build and tests (under Wine)"
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$jobs"
./scripts/check-imports.sh build/windows/bin
source scripts/wine-env.sh
wine_env_start
trap wine_env_stop EXIT
ctest --preset windows
