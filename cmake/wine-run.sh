#!/usr/bin/env bash
# Runs a Windows test program under Wine with the code page 936 locale.
# The prefix and the display come from the environment set up by scripts/wine-env.sh;
# without one, the prefix beside the build tree is used.
#
# A ctest test may ask for other conditions (tests/CMakeLists.txt, vardelm_wine_conditions;
# the prefixes, user and disk are made by scripts/wine-conditions.sh):
#   VARDELM_WINE_LC_ALL=en_US.UTF-8  another ANSI code page (en_US 1252, ja_JP 932)
#   VARDELM_WINE_DPI=144             a prefix of its own whose display reports 144 DPI
#   VARDELM_WINE_UNPRIVILEGED=1      permissions enforced: as root, runs as the test
#                                    user in that user's prefix; anyone else runs as is
source "$(dirname "$0")/../scripts/wine-env.sh"
export LC_ALL=${VARDELM_WINE_LC_ALL:-$LC_ALL}

run_as=()
if [[ -n ${VARDELM_WINE_UNPRIVILEGED:-} ]]; then
  if [[ $(id -u) -eq 0 ]]; then
    if [[ -z ${VARDELM_TEST_USER:-} || ! -f ${VARDELM_TEST_USER_PREFIX:-}/system.reg ]]; then
      echo "wine-run.sh: no prefix for the unprivileged test user; start it with" \
        "scripts/wine-conditions.sh (scripts/test.sh does)" >&2
      exit 2
    fi
    export WINEPREFIX=$VARDELM_TEST_USER_PREFIX
    run_as=(runuser -u "$VARDELM_TEST_USER" --)
  fi
  # Tells the test that Wine enforces Unix permissions for it.
  export VARDELM_UNPRIVILEGED=1
fi
if [[ -n ${VARDELM_WINE_DPI:-} && $VARDELM_WINE_DPI != 96 ]]; then
  export WINEPREFIX=$WINEPREFIX-dpi$VARDELM_WINE_DPI
  if [[ ! -f $WINEPREFIX/system.reg ]]; then
    echo "wine-run.sh: no $VARDELM_WINE_DPI-DPI prefix at $WINEPREFIX; start it with" \
      "scripts/wine-conditions.sh (scripts/test.sh does)" >&2
    exit 2
  fi
fi
# GoogleTest under Wine reads a Unix result path as relative to the current drive.
if [[ ${GTEST_OUTPUT:-} == xml:/* ]]; then
  export GTEST_OUTPUT="xml:Z:${GTEST_OUTPUT#xml:}"
fi
exec "${run_as[@]}" "$WINE" "$@"
