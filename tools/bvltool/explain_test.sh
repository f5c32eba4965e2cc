#!/usr/bin/env bash
# bvltool explain shows the key texts of one check in lookup order and ends
# with the answer "bvltool check" gives, for every sample URL.
#   explain_test.sh BVLTOOL SAMPLES_DIR
set -euo pipefail
tool=$1 samples=$2
# shellcheck source=test_common.sh
. "$(dirname "$0")/test_common.sh"

"$tool" compile "$samples/sample-black.txt" "$work/black.bvl" --date 1000 > /dev/null
while IFS= read -r url; do
  want=$(printf '%s\n' "$url" | "$tool" check "$work/black.bvl")
  got=$("$tool" explain "$work/black.bvl" "$url" | sed -n 's/^answer: *//p')
  [ "$got" = "$want" ] || fail "$url: explain answers '$got', check '$want'"
done < "$samples/sample-urls.txt"

# The www form's path: the walk goes from the longest text to the one listed.
"$tool" explain "$work/black.bvl" http://www.portal.example/downloads/a/b --source "$samples/sample-black.txt" \
  > "$work/out.txt"
grep -E '^(host|parent|path) ' "$work/out.txt" | awk '{print $1, $2}' > "$work/order.txt"
printf 'host portal.example\npath downloads/a/b\npath downloads/a\npath downloads\n' | diff -u - "$work/order.txt" ||
  fail "lookup order"
grep -q "^host .* $(printf portal.example | sha1sum | cut -c1-20) .*sample-black.txt:22" "$work/out.txt" ||
  fail "host line: $(cat "$work/out.txt")"
grep -q '^path  *downloads  .*plain 7 sub www' "$work/out.txt" || fail "matched path: $(cat "$work/out.txt")"
# Parents of a host without a record of its own, longest first.
"$tool" explain "$work/black.bvl" http://a.b.badhost.example/ | grep -E '^(host|parent) ' | awk '{print $1, $2}' \
  > "$work/order.txt"
printf 'host a.b.badhost.example\nparent b.badhost.example\nparent badhost.example\n' | diff -u - "$work/order.txt" ||
  fail "parent order"

finish explain
