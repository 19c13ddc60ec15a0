#!/usr/bin/env bash
# Lists every skipped GoogleTest test of the given suites with its reason, and fails on
# a skip that tests/expected-skips.txt does not expect on this machine.
#   scripts/skip-report.sh SUITE=RESULTS_DIR...   (RESULTS_DIR holds GTEST_OUTPUT xml files)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
expected=$root/tests/expected-skips.txt
[[ $(id -u) -eq 0 ]] && as=root || as=non-root

# Prints "suite<TAB>Suite.Test<TAB>reason" for each skipped or disabled test in $2.
skips_in() {
  local suite=$1 dir=$2
  [[ -d $dir ]] || return 0
  find "$dir" -name '*.xml' -print0 | xargs -0r awk -v suite="$suite" '
    function attr(line, key,   m) {
      if (!match(line, "[ \t]" key "=\"[^\"]*\"")) return ""
      m = substr(line, RSTART + 1, RLENGTH - 1)
      return substr(m, length(key) + 3, length(m) - length(key) - 3)
    }
    function unescape(s) {
      gsub(/&#x0D;/, "", s); gsub(/&#x0A;/, "\n", s); gsub(/&quot;/, "\"", s)
      gsub(/&apos;/, "\047", s); gsub(/&lt;/, "<", s); gsub(/&gt;/, ">", s)
      gsub(/&amp;/, "\\&", s)
      return s
    }
    /<testcase / {
      test = attr($0, "classname") "." attr($0, "name")
      if ($0 ~ /result="skipped"/) pending = 1
      else if ($0 ~ /status="notrun"/) print suite "\t" test "\tdisabled"
      next
    }
    pending && /<skipped/ {
      reason = unescape(attr($0, "message"))
      sub(/^[^\n]*:[0-9]+\n/, "", reason)  # the skip location
      gsub(/\n/, " ", reason)
      print suite "\t" test "\t" (reason == "" ? "(no reason given)" : reason)
      pending = 0
    }
    pending && /<\/testcase>/ { print suite "\t" test "\t(no reason given)"; pending = 0 }
  '
}

# True when expected-skips.txt lists test $2 of suite $1 for this machine.
is_expected() {
  awk -v suite="$1" -v test="$2" -v as="$as" '
    /^[ \t]*(#|$)/ { next }
    NF < 4 { print "tests/expected-skips.txt:" NR ": an entry without its why" > "/dev/stderr"; bad = 1 }
    {
      n = split($1, suites, ",")
      for (i = 1; i <= n; ++i)
        if ((suites[i] == suite || suites[i] == "*") && $2 == test && ($3 == "always" || $3 == as))
          found = 1
    }
    END { exit bad || !found }
  ' "$expected"
}

all=()
for arg in "$@"; do
  while IFS= read -r line; do all+=("$line"); done < <(skips_in "${arg%%=*}" "${arg#*=}")
done

echo "== skipped tests (${#all[@]}; run as $as)"
unexpected=0
for line in "${all[@]}"; do
  IFS=$'\t' read -r suite test reason <<<"$line"
  if is_expected "$suite" "$test"; then
    mark=expected
  else
    mark=UNEXPECTED
    unexpected=$((unexpected + 1))
  fi
  printf '  %-10s %-8s %s: %s\n' "$mark" "$suite" "$test" "$reason"
done
if ((unexpected)); then
  echo "$unexpected skip(s) not in tests/expected-skips.txt: a skip must not hide a case" \
    "this machine can run" >&2
  exit 1
fi
