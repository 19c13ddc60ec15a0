#!/usr/bin/env bash
# Builds and runs every test: the Linux suite, the same suite under AddressSanitizer
# and UBSan, and the Windows suite under Wine (end-to-end window tests included). The
# quick lanes run first, Wine last (tests/README.md).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
# Sources as clang-format makes them; includes go down the layers only.
./scripts/check-format.sh
./scripts/check-layers.sh
jobs=$(nproc)
# Every suite's GoogleTest results, for the list of skipped tests at the end.
results=$PWD/build/test-results
rm -rf "$results"
mkdir -p "$results"/{native,asan,tsan,windows}
# The Windows permission tests write theirs as the unprivileged test user.
chmod 777 "$results/windows"

for preset in native asan; do
  echo "== $preset build and tests"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  GTEST_OUTPUT=xml:$results/$preset/ ctest --preset "$preset" -j "$jobs"
done

# The real vpatch killed at random moments and at each of its writes (the long run is
# scripts/kill-test.sh; fuzzing is scripts/fuzz.sh, its corpus replays in the suites).
echo "== kill test (short)"
./scripts/kill-test.sh --short
echo "== restore kill test (short)"
./scripts/restore-kill-test.sh --short

# The install directory is read by the install job's thread while the UI thread may
# replace it: its test runs under ThreadSanitizer too (that binary only, to stay short).
echo "== tsan: settings tests"
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$jobs" --target settings_tests
GTEST_OUTPUT=xml:$results/tsan/ build/tsan/bin/settings_tests --gtest_brief=1

echo "== windows build and tests (under Wine)"
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$jobs"
./scripts/check-imports.sh build/windows/bin
source scripts/wine-env.sh
wine_env_start
# Other languages, 144 DPI, the unprivileged test user, a small disk: tests/README.md.
source scripts/wine-conditions.sh
trap 'wine_conditions_stop; wine_env_stop' EXIT
wine_conditions_start
GTEST_OUTPUT=xml:$results/windows/ ctest --preset windows

./scripts/skip-report.sh native="$results/native" asan="$results/asan" tsan="$results/tsan" \
  windows="$results/windows"
