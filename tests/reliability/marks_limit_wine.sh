#!/usr/bin/env bash
# vpatch.exe under Wine against a file-size limit inside its journal's two marks (the
# marks' offset + 12): Wine does not ignore SIGXFSZ, so the write that reaches the limit
# kills it. The marks' 16 bytes go first as zeros with the trailer, so that write is the
# one the limit stops: no mark reaches the file, repair finds nothing to complete, the
# archive is its old bytes and a tail, and the patch installs after it.
#   marks_limit_wine.sh BIN_DIR
set -euo pipefail
bin=$1
run=("$(dirname "$0")/../../cmake/wine-run.sh")
work=$(mktemp -d "${TMPDIR:-/tmp}/vardelm-marks.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/game"
fail() {
  echo "marks_limit_wine: $*" >&2
  exit 1
}

marks=$("${run[@]}" "$bin/vardelm-marks-sample.exe" "Z:$work/game" "Z:$work/New.patch" | tr -d '\r')
[[ $marks =~ ^[0-9]+$ ]] || fail "no offset of the marks: '$marks'"
original=$(stat -c %s "$work/game/Data.qpk")
limit=$((marks + 12))

code=0
prlimit --fsize=$limit -- "${run[@]}" "$bin/vpatch.exe" install --dir "Z:$work/game" \
  "Z:$work/New.patch" >"$work/out" 2>&1 || code=$?
# 128 + SIGXFSZ (25): the limit killed it at the write that reached it.
[[ $code == 153 ]] || fail "vpatch.exe was not killed by SIGXFSZ (exit $code): $(cat "$work/out")"
left=$(stat -c %s "$work/game/Data.qpk")
[[ $left == "$limit" ]] || fail "the archive is $left bytes, not the limit's $limit"
if grep -q QPKJRNL2 "$work/game/Data.qpk"; then fail "the journal's mark reached the archive"; fi
cp "$work/game/Data.qpk" "$work/left.qpk"

code=0
"${run[@]}" "$bin/vpatch.exe" repair --dir "Z:$work/game" >"$work/out" 2>&1 || code=$?
[[ $code == 0 ]] || fail "repair exited $code: $(cat "$work/out")"
cmp -s "$work/game/Data.qpk" "$work/left.qpk" || fail "repair changed the archive"

code=0
"${run[@]}" "$bin/vpatch.exe" install --dir "Z:$work/game" "Z:$work/New.patch" >"$work/out" 2>&1 ||
  code=$?
[[ $code == 0 ]] || fail "the install after it exited $code: $(cat "$work/out")"
after=$(stat -c %s "$work/game/Data.qpk")
payload=$((marks + 16 - original))  # at least the payload: the journal after it goes
((after > left && after < left + payload)) || fail "the archive is $after bytes after the install"
cmp -n "$original" "$work/game/Data.qpk" "$work/left.qpk" >/dev/null &&
  fail "the install rewrote no record"
echo "marks_limit_wine: killed at the marks' offset + 12, nothing to complete, installed after"
