#!/usr/bin/env bash
# The source formats list makers have, each compiled from a small fixture
# and checked, and "compare" telling lists with the same answers apart
# from lists with different ones.
#   formats_test.sh BVLTOOL FIXTURES
set -euo pipefail
tool=$1 fixtures=$2
# shellcheck source=test_common.sh
. "$(dirname "$0")/test_common.sh"

# expect LIST URL=ANSWER...: answers of "bvltool check" (spaces as '_').
expect() {
  local list=$1 pair url want got
  shift
  for pair in "$@"; do
    url=${pair%=*} want=${pair##*=}
    got=$(printf '%s\n' "$url" | "$tool" check "$list" | tr ' ' '_')
    [ "$got" = "$want" ] || fail "$(basename "$list"): $url gave $got, expected $want"
  done
}

"$tool" compile "$fixtures/hosts.txt" "$work/hosts.bvl" --format hosts --category 7 > "$work/out.txt" ||
  fail "hosts format refused"
grep -q ': 4 domains, 0 paths, 0 lines skipped, [0-9]* bytes, ' "$work/out.txt" || fail "hosts summary: $(cat "$work/out.txt")"
expect "$work/hosts.bvl" http://ads.example/=listed_7 http://tracker.example/x=listed_7 \
  http://pixel.example/=listed_7 https://tabbed.example/=listed_7 http://localhost/=not_listed

"$tool" compile "$fixtures/domains.txt" "$work/domains.bvl" --format domains > /dev/null || fail "domains format refused"
expect "$work/domains.bvl" http://casino.example/=listed_1 http://a.poker.example/=listed_1 \
  http://poker.example/=listed_1 http://xn--bcher-kva.example/=listed_1 http://other.example/=not_listed

"$tool" compile "$fixtures/squid" "$work/squid.bvl" --format squidguard --category adult=1 --category gambling=2 \
  > "$work/out.txt" || fail "squidguard format refused"
grep -q ': 4 domains, 2 paths, ' "$work/out.txt" || fail "squidguard summary: $(cat "$work/out.txt")"
expect "$work/squid.bvl" http://adult.example/=listed_1 http://x.dot-adult.example/=listed_1 \
  http://bet.example/=listed_2 http://mixed.example/adult=listed_1 http://mixed.example/adult/page=listed_1 \
  http://www.mixed.example/adult=listed_1 http://mixed.example/more/x=listed_1 http://mixed.example/=not_listed \
  http://mixed.example/adultery=not_listed

# A byte order mark before the first line, as editors on other systems save
# it, is no part of that line, in every format.
bom=$'\xef\xbb\xbf'
printf '%s# blocked\r\n0.0.0.0 bom-hosts.example\r\n' "$bom" > "$work/bom-hosts.txt"
printf '%s# blocked\nbom-domains.example\n' "$bom" > "$work/bom-domains.txt"
printf '%sdomain bom-own.example http=4\n' "$bom" > "$work/bom-own.txt"
"$tool" compile "$work/bom-hosts.txt" "$work/bom-hosts.bvl" --format hosts --category 4 > /dev/null 2>&1 ||
  fail "hosts file with a byte order mark refused"
"$tool" compile "$work/bom-domains.txt" "$work/bom-domains.bvl" --format domains --category 4 > /dev/null 2>&1 ||
  fail "domains file with a byte order mark refused"
"$tool" compile "$work/bom-own.txt" "$work/bom-own.bvl" > /dev/null 2>&1 || fail "source with a byte order mark refused"
for n in hosts domains own; do
  [ -e "$work/bom-$n.bvl" ] && expect "$work/bom-$n.bvl" "http://bom-$n.example/=listed_4"
done

# Lines that cannot match are refused in every format, with their file.
printf '0.0.0.0 ok.example\n0.0.0.0 bad.example:80\n192.168.1.9 lan.example\n' > "$work/bad-hosts.txt"
if "$tool" compile "$work/bad-hosts.txt" "$work/bad.bvl" --format hosts 2> "$work/err.txt"; then fail "bad hosts compiled"; fi
grep -qF 'bad-hosts.txt:2: a port' "$work/err.txt" && grep -qF 'bad-hosts.txt:3: address 192.168.1.9' "$work/err.txt" ||
  fail "bad hosts messages: $(cat "$work/err.txt")"
# A domains file read as hosts: each line is a name without an address.
printf '0.0.0.0
named.example
' > "$work/names.txt"
if "$tool" compile "$work/names.txt" "$work/bad.bvl" --format hosts 2> "$work/err.txt"; then fail "names as hosts compiled"; fi
grep -qF 'names.txt:1: an address without a name' "$work/err.txt" &&
  grep -qF 'names.txt:2: a name without an address' "$work/err.txt" || fail "names as hosts: $(cat "$work/err.txt")"
mkdir -p "$work/sg/a"
printf 'a.example\nA.example\n' > "$work/sg/a/domains"
printf 'a.example/\nb.example/x?\n' > "$work/sg/a/urls"
if "$tool" compile "$work/sg" "$work/bad.bvl" --format squidguard --category a=3 2> "$work/err.txt"; then
  fail "bad squidguard compiled"
fi
grep -qF 'a/domains: lines 1 and 2' "$work/err.txt" && grep -qF 'a/urls:1: an empty path' "$work/err.txt" ||
  fail "bad squidguard messages: $(cat "$work/err.txt")"
# --lenient keeps no record for a host whose only lines were skipped.
"$tool" compile "$work/sg" "$work/lenient.bvl" --format squidguard --category a=3 --lenient > "$work/out.txt" 2> /dev/null ||
  fail "lenient squidguard refused"
grep -q ': 1 domains, 0 paths, 3 lines skipped, ' "$work/out.txt" || fail "lenient squidguard: $(cat "$work/out.txt")"
if "$tool" compile "$work/sg" "$work/bad.bvl" --format squidguard --category missing=3 2> "$work/err.txt"; then
  fail "missing folder compiled"
fi
grep -qF 'missing/domains' "$work/err.txt" || fail "missing folder message: $(cat "$work/err.txt")"
# A urls link whose file is gone is an error, not a folder without urls.
mkdir -p "$work/sg-link/l"
printf 'l.example\n' > "$work/sg-link/l/domains"
ln -s ../gone/urls "$work/sg-link/l/urls"
if "$tool" compile "$work/sg-link" "$work/bad.bvl" --format squidguard --category l=3 > /dev/null 2> "$work/err.txt"; then
  fail "a dangling urls link compiled"
fi
grep -qF 'l/urls: No such file' "$work/err.txt" || fail "dangling urls link: $(cat "$work/err.txt")"
# Category none would give every entry of such a source no effect at all.
printf '0.0.0.0 inert.example\n' > "$work/inert.txt"
mkdir -p "$work/sg-inert/i"
printf 'inert.example\n' > "$work/sg-inert/i/domains"
for args in "$work/inert.txt --format hosts --category none" "$work/sg-inert/i/domains --format domains --category none" \
  "$work/sg-inert --format squidguard --category i=none"; do
  read -r -a words <<< "$args"
  set +e
  "$tool" compile "${words[0]}" "$work/inert.bvl" "${words[@]:1}" > /dev/null 2> "$work/err.txt"
  status=$?
  set -e
  [ "$status" = 2 ] || fail "$args: exit $status"
  grep -qF 'category none' "$work/err.txt" || fail "$args: $(cat "$work/err.txt")"
done
[ ! -e "$work/inert.bvl" ] || fail "a list of inert entries written"
# One folder with two categories would list its every line twice.
set +e
"$tool" compile "$work/sg" "$work/bad.bvl" --format squidguard --category a=3 --category a=4 --lenient > /dev/null \
  2> "$work/err.txt"
status=$?
set -e
[ "$status" = 2 ] || fail "a folder given twice: exit $status"
grep -qF 'folder a given twice' "$work/err.txt" || fail "a folder given twice: $(cat "$work/err.txt")"
[ ! -e "$work/bad.bvl" ] || fail "a refused source wrote a list"

# compare: the same answers in any order of records, and different ones.
printf 'domain b.example http=2\ndomain a.example http=1\npath plain x 3\n' > "$work/one.txt"
printf 'domain A.example http=1\npath plain /x/ 3\ndomain b.example. http=2\n' > "$work/two.txt"
printf 'domain a.example http=1\npath plain x 4\ndomain b.example http=2\ndomain c.example\n' > "$work/three.txt"
for n in one two three; do "$tool" compile "$work/$n.txt" "$work/$n.bvl" --date 1000 > /dev/null; done
"$tool" compile "$work/one.txt" "$work/one-later.bvl" --date 2000 > /dev/null
"$tool" compare "$work/one.bvl" "$work/two.bvl" > "$work/out.txt" || fail "same lists differ: $(cat "$work/out.txt")"
"$tool" compare "$work/one.bvl" "$work/one-later.bvl" > /dev/null || fail "a later date made lists differ"
set +e
"$tool" compare "$work/one.bvl" "$work/three.bvl" > "$work/out.txt"
status=$?
set -e
[ "$status" = 1 ] || fail "different lists: exit $status"
grep -q "^record $(printf a.example | sha1sum | cut -c1-20): domain: " "$work/out.txt" &&
  grep -q "^record $(printf c.example | sha1sum | cut -c1-20): only in " "$work/out.txt" || fail "compare differences: $(cat "$work/out.txt")"
"$tool" compile "$work/one.txt" "$work/white.bvl" --type white > /dev/null
set +e
"$tool" compare "$work/one.bvl" "$work/white.bvl" > /dev/null; status=$?
[ "$status" = 1 ] || fail "lists of two types compared equal: exit $status"
"$tool" compare "$work/one.bvl" "$work/nowhere.bvl" 2> /dev/null; status=$?
[ "$status" = 2 ] || fail "unreadable list: exit $status"
: > "$work/empty.bvl"
"$tool" compare "$work/empty.bvl" "$work/one.bvl" 2> "$work/err.txt"; status=$?
set -e
[ "$status" = 2 ] || fail "empty list: exit $status"
grep -qF 'empty.bvl: empty file' "$work/err.txt" || fail "empty list message: $(cat "$work/err.txt")"

finish formats
