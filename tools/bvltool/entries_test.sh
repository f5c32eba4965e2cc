#!/usr/bin/env bash
# Every entry a source may hold either matches what it says after compile,
# or is refused with its file and line. Each row of the table is one small
# source (lines separated by ';'), then either URL=ANSWER pairs that
# "bvltool check" must give, or "! REASON" for a refused source.
#   entries_test.sh BVLTOOL
set -euo pipefail
tool=$1
# shellcheck source=test_common.sh
. "$(dirname "$0")/test_common.sh"

run_row() {
  local source=$1 expect=$2 shown=${1:0:100}
  printf '%s\n' "$source" | tr ';' '\n' > "$work/src.txt"
  rm -f "$work/out.bvl"
  if [ "${expect:0:2}" = "! " ]; then
    local reason=${expect:2}
    if "$tool" compile "$work/src.txt" "$work/out.bvl" --date 1000 > /dev/null 2> "$work/err.txt"; then
      fail "[$shown] compiled, expected refusal: $reason"
    elif ! grep -qF "$work/src.txt:" "$work/err.txt" || ! grep -qF "$reason" "$work/err.txt"; then
      fail "[$shown] refused with: $(cat "$work/err.txt"), expected: $reason"
    fi
    [ ! -e "$work/out.bvl" ] || fail "[$shown] list written although refused"
    return
  fi
  if ! "$tool" compile "$work/src.txt" "$work/out.bvl" --date 1000 > /dev/null 2> "$work/err.txt"; then
    fail "[$shown] refused: $(cat "$work/err.txt")"
    return
  fi
  local pair url want got
  for pair in $expect; do
    url=${pair%=*} want=${pair##*=}
    got=$(printf '%s\n' "$url" | "$tool" check "$work/out.bvl" | tr ' ' '_')
    [ "$got" = "$want" ] || fail "[$shown] $url gave $got, expected $want"
  done
}

# Entries with one meaning, brought to the form the check derives.
while IFS='|' read -r source expect; do
  [ -n "$source" ] && run_row "${source% }" "${expect# }"
done <<'TABLE'
domain EvilCasino.Example http=2 | http://evilcasino.example/=listed_2 http://EVILCASINO.example/x=listed_2
domain trailingdot.example. http=2 | http://trailingdot.example/=listed_2 http://trailingdot.example./=listed_2
domain www.site.example http=2 | http://www.site.example/=listed_2 https://www.site.example/=listed_2 http://site.example/=not_listed http://a.www.site.example/=listed_2 https://a.www.site.example/=listed_2
domain www.n.example http=2 https=3 nosub https-nosub | http://www.n.example/=listed_2 https://www.n.example/=listed_3 http://a.www.n.example/=not_listed
domain www.p.example;path plain a 4 | http://www.p.example/a=listed_4 http://www.p.example/b=not_listed
domain www.both.example http=2;domain both.example http=3 | http://www.both.example/=listed_2 http://both.example/=listed_3
domain www.com http=2 | http://www.com/=listed_2
domain bücher.example http=2 | http://xn--bcher-kva.example/=listed_2 http://a.xn--bcher-kva.example/=listed_2
domain faß.example http=2 | http://xn--fa-hia.example/=listed_2
domain ＥＸＡＭＰＬＥ.example http=2 | http://example.example/=listed_2
domain *.wild.example http=2 | http://wild.example/=listed_2 http://a.b.wild.example/=listed_2
domain .dot.example http=2 | http://dot.example/=listed_2 http://x.dot.example/=listed_2
domain [2001:db8::2] http=5 | http://[2001:db8::2]/=listed_5
domain 2001:0db8:0:0:0:0:0:2 http=5 | http://[2001:db8::2]/=listed_5
domain [::ffff:192.0.2.1] http=5 | http://[::ffff:192.0.2.1]/=listed_5
domain 192.0.2.7 http=5 | http://192.0.2.7/a=listed_5
domain 3325256727 http=5 | http://198.51.100.23/=listed_5
domain 0xC0.0.02.010 http=5 | http://192.0.2.8/=listed_5
domain 192.0.2.9. http=5 | http://192.0.2.9/=listed_5
domain 1.2.example | http://x.1.2.example/=not_listed
domain p.example;path plain /a/b/ 2 | http://p.example/a/b=listed_2 http://p.example/a/b/=listed_2
domain p.example;path plain c//d 3 | http://p.example/c/d=listed_3 http://p.example//c//d=listed_3
domain p.example;path plain a%7eb/./c 3 | http://p.example/a~b/c=listed_3
domain p.example;path query /s?q=1 4 | http://p.example/s?q=1=listed_4 http://p.example/s=not_listed
domain p.example;path query ?id=3 4 | http://p.example/?id=3=listed_4
domain p.example;path fragment /app/#/route 5 sub | http://p.example/app#/route/x=listed_5
domain p.example;path fragment s#top?x=1 5 | http://p.example/s#top?x=1=listed_5
domain p.example;path plain key:0123456789abcdef0123 6 | http://p.example/x=not_listed
domain intranet http=2 nosub | http://intranet/=listed_2 http://a.intranet/=not_listed
domain intranet;path plain a 2 | http://intranet/a=listed_2
TABLE

# Entries that can never match are refused, each with its line.
while IFS='|' read -r source expect; do
  [ -n "$source" ] && run_row "${source% }" "! ${expect# }"
done <<'TABLE'
domain host.example:8080 | src.txt:1: a port
domain http://full.example/ | src.txt:1: a scheme
domain user@host.example | src.txt:1: user information
domain a..b.example | src.txt:1: an empty label
domain trailing.example.. | src.txt:1: an empty label
domain . | src.txt:1: an empty label
domain host.example/path | src.txt:1: a path
domain [2001:db8::zz] | src.txt:1: not an IPv6 address
domain 192.0.2.256 | src.txt:1: not an IPv4 address
domain 1.2.3.4.5 | src.txt:1: not an IPv4 address
domain a.0x1f | src.txt:1: not an IPv4 address
domain .*.star.example | src.txt:1: a '*' that is not a leading '*.'
domain a.*.star.example | src.txt:1: a '*' that is not a leading '*.'
domain ok.example;domain bad_host^.example | src.txt:2: cannot be a host name
domain com http=2 | src.txt:1: a single label
domain *.zip http=2 https=3 https-nosub | src.txt:1: a single label
domain .xxx. https=2 | src.txt:1: a single label
domain p.example http=1;path plain safe none | src.txt:2: a path of category none
domain p.example http=1;path query s?q=1 none sub | src.txt:2: a path of category none
domain intranet;www http=2 | src.txt:2: www part of a single label
domain intranet;path plain a 2 www | src.txt:2: a www path of intranet
domain 192.0.2.1;path plain a 2 www | src.txt:2: a www path of 192.0.2.1
domain p.example;path plain / 2 | src.txt:2: an empty path
domain p.example;path plain //./ 2 | src.txt:2: an empty path
domain p.example;path query s? 2 | src.txt:2: an empty query
domain p.example;path query s 2 | src.txt:2: no '?'
domain p.example;path query s?a#b 2 | src.txt:2: a fragment
TABLE

# Limits: a host over 253 bytes, a joined path over 256 bytes.
label=$(printf 'a%.0s' $(seq 63))
run_row "domain $label.$label.$label.$label.example" "! src.txt:1: a host over 253 bytes"
run_row "domain $label.$label.$label.abcdefghijklmnopqrstuvwxyz.example http=1" \
  "http://$label.$label.$label.abcdefghijklmnopqrstuvwxyz.example/=listed_1"
seg=$(printf 'b%.0s' $(seq 200))
run_row "domain p.example;path plain $seg/$(printf 'c%.0s' $(seq 55)) 2" \
  "http://p.example/$seg/$(printf 'c%.0s' $(seq 55))=listed_2"
run_row "domain p.example;path plain $seg/$(printf 'c%.0s' $(seq 56)) 2" "! src.txt:2: the joined path is over 256 bytes"

# A part holds at most 1023 paths.
many=$(for i in $(seq 1023); do printf ';path plain p%d 1' "$i"; done)
run_row "domain p.example$many" "http://p.example/p1023=listed_1"
run_row "domain p.example$many;path plain one-more 1" "! src.txt:1025: more than 1023 paths"
run_row "domain p.example;www http=1$many;path plain one-more 1 www" "http://p.example/p1=listed_1 http://www.p.example/one-more=listed_1"

# Two entries for one thing name both lines.
while IFS='|' read -r source expect; do
  [ -n "$source" ] && run_row "${source% }" "! ${expect# }"
done <<'TABLE'
domain a.example;domain A.example. | lines 1 and 2
domain www.a.example http=1;domain a.example;www http=2 | lines 1 and 3
domain a.example;path plain x 1;path plain /x/ 2 | lines 2 and 3
domain w.example;path plain a 1;path plain a 2 www | lines 2 and 3
domain a.example http=1 http=2 | http= given twice
domain a.example https=1 https=2 | https= given twice
TABLE

# All refused lines are reported, not only the first.
printf 'domain a:1\ndomain ok.example http=1\ndomain b:2\n' > "$work/many.txt"
if "$tool" compile "$work/many.txt" "$work/many.bvl" 2> "$work/err.txt"; then fail "ports compiled"; fi
grep -qF "many.txt:1: " "$work/err.txt" && grep -qF "many.txt:3: " "$work/err.txt" ||
  fail "not every refused line named: $(cat "$work/err.txt")"
# --lenient skips them with a warning each and a count, and keeps the rest.
"$tool" compile "$work/many.txt" "$work/many.bvl" --lenient > "$work/out.txt" 2> "$work/err.txt" ||
  fail "--lenient failed: $(cat "$work/err.txt")"
grep -qF "many.txt:1: " "$work/err.txt" && grep -qF "many.txt:3: " "$work/err.txt" || fail "--lenient warnings"
grep -q "2 lines skipped" "$work/out.txt" "$work/err.txt" || fail "--lenient count: $(cat "$work/out.txt" "$work/err.txt")"
[ "$(echo http://ok.example/ | "$tool" check "$work/many.bvl")" = "listed 1" ] || fail "--lenient list"

# www paths without a www category land in the domain part: said, not hidden.
printf 'domain w.example\npath plain a 3 www\n' > "$work/www.txt"
"$tool" compile "$work/www.txt" "$work/www.bvl" > /dev/null 2> "$work/err.txt" || fail "www paths refused"
grep -qF "www.txt:2: warning" "$work/err.txt" || grep -qF "warning: $work/www.txt:2: " "$work/err.txt" ||
  fail "no warning for www paths without a www part: $(cat "$work/err.txt")"

# Only real dates.
for date in nan inf -inf 1e30 2024-02-30 2023-02-29 -5 2024-13-01 2024-01-01T25:00:00 0x10 ''; do
  if "$tool" compile "$work/many.txt" "$work/d.bvl" --lenient --date "$date" > /dev/null 2>&1; then
    fail "date '$date' accepted"
  fi
done
for date in 0 1714521600 2024-02-29 2024-05-01T12:30:00Z; do
  "$tool" compile "$work/many.txt" "$work/d.bvl" --lenient --date "$date" > /dev/null 2>&1 || fail "date '$date' refused"
done

finish entries
