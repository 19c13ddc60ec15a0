#!/usr/bin/env bash
# Runs a Windows test program under Wine with the code page 936 locale.
# The prefix and the display come from the environment set up by scripts/wine-env.sh;
# without one, the prefix beside the build tree is used.
source "$(dirname "$0")/../scripts/wine-env.sh"
exec "$WINE" "$@"
