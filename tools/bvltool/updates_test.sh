#!/usr/bin/env bash
# Patches end to end: compile three versions of a list from text, make
# patches with "bvltool diff", apply them with "bvltool patch", and check
# that every URL of a corpus answers the same against the patched list as
# against the list it should have become. Then serve the patches with
# tools/update-server and look at its answers.
#   updates_test.sh BVLTOOL UPDATE_SERVER
set -euo pipefail
tool=$1 server=$2
work=$(mktemp -d)
server_pid=
trap '[ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

cat > "$work/v1.txt" <<'LIST'
domain keep.example http=1
domain change.example http=2
domain gone.example http=3
domain paths.example http=4
path plain a 10
path plain b 11 sub
path query s?q=1 12
path fragment f#/x 13 sub
domain portal.example http=4
www http=5
path plain downloads 7 sub www
domain losewww.example http=6
www http=7 https=8
path plain w 9 www
domain parent.example http=5
domain sub.parent.example http=3 nosub
LIST
cat > "$work/v2.txt" <<'LIST'
domain keep.example http=1
domain change.example http=20 https=21 nosub
domain paths.example http=4
path plain a 30
path plain c 31
path query s?q=1 12 sub
path fragment f#/x 13 sub
domain portal.example http=4
www http=6 https=9
path plain downloads 7 sub www
path plain more 8 www
domain losewww.example http=6
path plain w 9 www
domain parent.example http=5 nosub
domain sub.parent.example http=3 nosub
domain new.example https=40
path plain n 41
www http=42
LIST
cat > "$work/v3.txt" <<'LIST'
domain keep.example http=1
domain change.example http=22
domain paths.example http=none
path plain a 30
domain new.example https=40
path plain n 43
domain third.example http=50
LIST
"$tool" compile "$work/v1.txt" "$work/v1.bvl" --type black --date 1000 > /dev/null
"$tool" compile "$work/v2.txt" "$work/v2.bvl" --type black --date 2000 > /dev/null
"$tool" compile "$work/v3.txt" "$work/v3.bvl" --type black --date 3000 > /dev/null

"$tool" diff "$work/v1.bvl" "$work/v2.bvl" "$work/p12.bvlp" > /dev/null
"$tool" diff "$work/v2.bvl" "$work/v3.bvl" "$work/p23.bvlp" > /dev/null
if "$tool" diff "$work/v2.bvl" "$work/v1.bvl" "$work/back.bvlp" 2> "$work/err.txt"; then fail "older NEW accepted"; fi
grep -q 'must be newer' "$work/err.txt" || fail "older NEW message"

cat > "$work/urls.txt" <<'URLS'
http://keep.example/
http://change.example/
https://change.example/
http://x.change.example/
https://x.change.example/
http://gone.example/
http://paths.example/
http://paths.example/a
http://paths.example/a/deeper
http://paths.example/b
http://paths.example/b/c
http://paths.example/c
http://paths.example/s?q=1
http://paths.example/s?q=1/2
http://paths.example/f#/x/y
http://portal.example/
http://www.portal.example/
https://www.portal.example/
http://www.portal.example/downloads/tool.zip
http://www.portal.example/more
http://portal.example/more
http://losewww.example/
http://www.losewww.example/
https://www.losewww.example/
http://losewww.example/w
http://www.losewww.example/w
http://parent.example/
http://a.parent.example/
http://sub.parent.example/
http://a.sub.parent.example/
http://new.example/
https://new.example/
http://new.example/n
http://www.new.example/
http://third.example/
http://unlisted.example/
not a url
URLS

check() { "$tool" check "$1" --echo < "$work/urls.txt"; }

cp "$work/v1.bvl" "$work/list.bvl"
"$tool" patch "$work/list.bvl" "$work/p12.bvlp" > /dev/null
diff -u <(check "$work/v2.bvl") <(check "$work/list.bvl") || fail "v1 + p12 differs from v2"
[ "$(check "$work/v1.bvl")" != "$(check "$work/v2.bvl")" ] || fail "corpus does not see the change"
"$tool" patch "$work/list.bvl" "$work/p23.bvlp" > /dev/null
diff -u <(check "$work/v3.bvl") <(check "$work/list.bvl") || fail "v2 + p23 differs from v3"

# Both patches merged in one rewrite.
cp "$work/v1.bvl" "$work/merged.bvl"
"$tool" patch "$work/merged.bvl" "$work/p12.bvlp" "$work/p23.bvlp" > /dev/null
diff -u <(check "$work/v3.bvl") <(check "$work/merged.bvl") || fail "v1 + p12 + p23 differs from v3"
"$tool" dump "$work/merged.bvl" --summary | grep -q '^domain count: 5 (declared)' || fail "merged count"

# Out of order and foreign patches are refused; the list stays as it was.
cp "$work/v1.bvl" "$work/order.bvl"
if "$tool" patch "$work/order.bvl" "$work/p23.bvlp" "$work/p12.bvlp" 2> "$work/err.txt"; then fail "out of order accepted"; fi
grep -q 'p23.bvlp: made for the list of' "$work/err.txt" || fail "order message: $(cat "$work/err.txt")"
cmp -s "$work/v1.bvl" "$work/order.bvl" || fail "refused patch changed the list"
head -c 40 "$work/p12.bvlp" > "$work/short.bvlp"
if "$tool" patch "$work/order.bvl" "$work/short.bvlp" 2>/dev/null; then fail "short patch accepted"; fi
[ -z "$(ls "$work" | grep '^bv')" ] || fail "temporary files left"

# The update server answers from a folder of patches and the whole list.
mkdir -p "$work/root/black" "$work/root/white"
cp "$work/p12.bvlp" "$work/p23.bvlp" "$work/root/black/"
cp "$work/v3.bvl" "$work/root/black/list.bvlf"
python3 "$server" --root "$work/root" --port 0 --port-file "$work/port" &
server_pid=$!
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.05; done
url="http://127.0.0.1:$(cat "$work/port")/update/bvl.php"
ask() { curl -s -A 'Brevak Library v3/' --data "$1" "$url" | head -c 12 | head -1; }
[ "$(ask 'type=black&date=1000000000')" = "bvlp 1 2" ] || fail "chain from v1"
[ "$(ask 'type=black&date=2000000000')" = "bvlp 1 1" ] || fail "chain from v2"
[ "$(ask 'type=black&date=3000000000')" = "bvlp 1 0" ] || fail "current list"
[ "$(ask 'type=black&date=0')" = "bvlp 1 -1" ] || fail "whole list for date 0"
[ "$(ask 'type=black&date=1500000000')" = "bvlp 1 -1" ] || fail "whole list for an unknown date"
[ "$(curl -s -o /dev/null -w '%{http_code}' -A 'Brevak Library v3/' --data 'type=white&date=0' "$url")" = 503 ] || fail "no white list"
[ "$(curl -s -o /dev/null -w '%{http_code}' -A 'other' --data 'type=black&date=0' "$url")" = 400 ] || fail "foreign agent"
echo "updates: all checks passed"
