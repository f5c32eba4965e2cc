#!/usr/bin/env bash
# bvltool end to end: compile the sample lists, dump them, check the sample
# URLs against the expected answers, and refuse bad input with a clear line.
#   bvltool_test.sh BVLTOOL SAMPLES_DIR
set -euo pipefail
tool=$1 samples=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

"$tool" compile "$samples/sample-black.txt" "$work/black.bvl" --type black --date 2024-05-01T00:00:00Z
"$tool" compile "$samples/sample-white.txt" "$work/white.bvl" --type white --date 1714521600
"$tool" dump "$work/black.bvl" > "$work/dump.txt"
grep -q '^type:         1 (black)' "$work/dump.txt" || fail "dump type"
grep -q '^date:         1714521600000000 us = 2024-05-01T00:00:00Z' "$work/dump.txt" || fail "dump date"
grep -q '^domain count: 8 (declared)' "$work/dump.txt" || fail "dump count"
[ "$(grep -c '^record ' "$work/dump.txt")" = 8 ] || fail "dump records"
grep -q '^records:      8 reached' "$work/dump.txt" || fail "dump coverage"
# With its source, each record shows its domain name and line.
"$tool" dump "$work/black.bvl" --source "$samples/sample-black.txt" > "$work/named.txt"
grep -q "^record [0-9a-f]* bucket .* casino.example (.*sample-black.txt:6)$" "$work/named.txt" || fail "dump --source name"
[ "$(grep -c '^record .*sample-black.txt:[0-9]*)$' "$work/named.txt")" = 8 ] || fail "dump --source: a record without name"
"$tool" dump "$work/white.bvl" --summary | grep -q '^type:         2 (white)' || fail "white type"
# A list whose header declares one domain more than it holds is damaged.
cp "$work/black.bvl" "$work/miscounted.bvl"
printf '\x09' | dd of="$work/miscounted.bvl" bs=1 seek=16 conv=notrunc status=none
if "$tool" dump "$work/miscounted.bvl" --summary > /dev/null 2> "$work/err.txt"; then fail "damage not reported"; fi
grep -q 'damaged list file: 8 records for 9 domains' "$work/err.txt" || fail "damage message: $(cat "$work/err.txt")"

"$tool" check "$work/black.bvl" --echo < "$samples/sample-urls.txt" > "$work/black.out"
diff -u "$samples/sample-urls.black.expected" "$work/black.out" || fail "check answers"
# Without --echo: one result a line, also for a last line without newline.
printf 'http://casino.example/\r\nhttp://unlisted.example/' | "$tool" check "$work/black.bvl" > "$work/plain.out"
printf 'listed 2\nnot listed\n' | diff -u - "$work/plain.out" || fail "plain check output"

# A key round trip: a domain given by its key is the same domain.
key=$(grep '^record ' "$work/dump.txt" | head -1 | awk '{print $2}')
printf 'domain key:%s http=9\n' "$key" > "$work/bykey.txt"
"$tool" compile "$work/bykey.txt" "$work/bykey.bvl"
"$tool" dump "$work/bykey.bvl" | grep -q "^record $key" || fail "key round trip"

# Bad input is refused with the line that is wrong.
printf 'domain a.example http=5\npath plain x 99999\n' > "$work/bad.txt"
if "$tool" compile "$work/bad.txt" "$work/bad.bvl" 2> "$work/err.txt"; then fail "bad category accepted"; fi
grep -q 'bad.txt:2: bad category 99999' "$work/err.txt" || fail "bad category message: $(cat "$work/err.txt")"
[ ! -e "$work/bad.bvl" ] || fail "output left behind"
printf 'domain a.example\ndomain a.example\n' > "$work/dup.txt"
if "$tool" compile "$work/dup.txt" "$work/dup.bvl" 2>/dev/null; then fail "duplicate accepted"; fi
printf 'not a list file at all, just text' > "$work/junk.bvl"
if "$tool" check "$work/junk.bvl" < /dev/null 2> "$work/err.txt"; then fail "junk list accepted"; fi
grep -q 'invalid bvl file signature' "$work/err.txt" || fail "junk message"
[ -z "$(ls "$work" | grep '^bv')" ] || fail "temporary files left"
echo "bvltool: all checks passed"
