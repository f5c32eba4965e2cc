#!/usr/bin/env bash
# diff and patch never build on the wrong base or mix list types: a patch
# applies only to the list dated as its base, patches chain, and a refused
# patch leaves the list as it was.
#   patches_test.sh BVLTOOL
set -euo pipefail
tool=$1
# shellcheck source=test_common.sh
. "$(dirname "$0")/test_common.sh"
refused() {  # refused WHAT EXPECTED-MESSAGE COMMAND...
  local what=$1 message=$2
  shift 2
  if "$@" > /dev/null 2> "$work/err.txt"; then fail "$what accepted"
  elif ! grep -qF "$message" "$work/err.txt"; then fail "$what: $(cat "$work/err.txt")"; fi
}

printf 'domain a.example http=1\ndomain gone.example http=2\n' > "$work/v1.txt"
printf 'domain a.example http=3\ndomain b.example http=4\n' > "$work/v2.txt"
printf 'domain a.example http=3\ndomain b.example http=5\ndomain c.example http=6\n' > "$work/v3.txt"
for v in 1 2 3; do "$tool" compile "$work/v$v.txt" "$work/v$v.bvl" --date ${v}000 > /dev/null; done
"$tool" diff "$work/v1.bvl" "$work/v2.bvl" "$work/p12.bvlp" > /dev/null
"$tool" diff "$work/v2.bvl" "$work/v3.bvl" "$work/p23.bvlp" > /dev/null

# A v2 -> v3 patch on v1 would give a list dated v3 without v2's changes.
cp "$work/v1.bvl" "$work/list.bvl"
refused "a patch on the wrong base" "p23.bvlp: made for the list of 1970-01-01T00:33:20Z" \
  "$tool" patch "$work/list.bvl" "$work/p23.bvlp"
cmp -s "$work/v1.bvl" "$work/list.bvl" || fail "a refused patch changed the list"
refused "patches out of order" "p23.bvlp: made for the list of" \
  "$tool" patch "$work/list.bvl" "$work/p23.bvlp" "$work/p12.bvlp"
refused "a patch twice" "p12.bvlp: made for the list of 1970-01-01T00:16:40Z, but the list before it" \
  "$tool" patch "$work/list.bvl" "$work/p12.bvlp" "$work/p12.bvlp"
cmp -s "$work/v1.bvl" "$work/list.bvl" || fail "a refused chain changed the list"
"$tool" patch "$work/list.bvl" "$work/p12.bvlp" "$work/p23.bvlp" > /dev/null || fail "a chain of patches refused"
"$tool" compare "$work/list.bvl" "$work/v3.bvl" > /dev/null || fail "the patched list is not v3"
refused "an option that does not exist" "unknown option --force" \
  "$tool" patch "$work/list.bvl" "$work/p23.bvlp" --force

# A patch without a base date: the date order decides, with a warning.
cp "$work/v1.bvl" "$work/list.bvl"
cp "$work/p12.bvlp" "$work/nobase.bvlp"
printf '\0\0\0\0\0\0\0\0' | dd of="$work/nobase.bvlp" bs=1 seek=20 conv=notrunc status=none
"$tool" patch "$work/list.bvl" "$work/nobase.bvlp" > /dev/null 2> "$work/err.txt" || fail "a patch without base refused"
grep -qF "nobase.bvlp: warning: no base date" "$work/err.txt" || fail "no warning for a patch without base"
"$tool" compare "$work/list.bvl" "$work/v2.bvl" > /dev/null || fail "the patch without base gave another list"

# diff refuses lists of two types.
"$tool" compile "$work/v2.txt" "$work/white.bvl" --type white --date 2000 > /dev/null
refused "a diff across list types" "are of different types" "$tool" diff "$work/v1.bvl" "$work/white.bvl" "$work/x.bvlp"
[ ! -e "$work/x.bvlp" ] || fail "a refused diff wrote a patch"

# One path key in both parts of a record: a patch keys paths by key alone,
# so it could carry only one of them. diff says so instead of losing one.
printf 'domain a.example http=1\nwww http=2\npath plain x 3\npath plain x 4 www\n' > "$work/both.txt"
"$tool" compile "$work/both.txt" "$work/both.bvl" --date 4000 > /dev/null 2> "$work/err.txt"
grep -qF "both.txt:4: warning" "$work/err.txt" || grep -qF "warning: $work/both.txt:4: " "$work/err.txt" ||
  fail "compile did not warn of a path in both parts: $(cat "$work/err.txt")"
refused "a path in both parts" "in both the domain and the www part" \
  "$tool" diff "$work/v1.bvl" "$work/both.bvl" "$work/both.bvlp"
[ ! -e "$work/both.bvlp" ] || fail "a refused diff wrote a patch"

# A patch larger than the engine takes in one file is written with a warning.
seq -f 'n%g.example' 1 180000 > "$work/big.txt"
"$tool" compile "$work/big.txt" "$work/big.bvl" --format domains --date 5000 > /dev/null
"$tool" diff "$work/v1.bvl" "$work/big.bvl" "$work/big.bvlp" > "$work/out.txt" 2> "$work/err.txt" || fail "big diff failed"
grep -qF "warning: " "$work/err.txt" && grep -qF "over 2 MiB" "$work/err.txt" || fail "no warning for a big patch"
grep -qF "over 2 MiB" "$work/out.txt" || fail "big patch summary: $(cat "$work/out.txt")"

finish patches
