#!/usr/bin/env bash
# Every command prints its usage on --help, refuses unknown options with
# status 2, names the file in its errors, says "empty file" and "not a
# regular file" in plain words, and never echoes raw bytes to a terminal.
#   manners_test.sh BVLTOOL
set -euo pipefail
tool=$1
# shellcheck source=test_common.sh
. "$(dirname "$0")/test_common.sh"
status_of() { set +e; "$@" > "$work/out.txt" 2> "$work/err.txt" < /dev/null; echo $?; set -e; }

printf 'domain a.example http=1\n' > "$work/a.txt"
"$tool" compile "$work/a.txt" "$work/a.bvl" > /dev/null

for command in compile dump check diff patch compare explain; do
  [ "$(status_of "$tool" "$command" --help)" = 0 ] || fail "$command --help: $(cat "$work/err.txt")"
  grep -q "^usage: bvltool $command " "$work/out.txt" || fail "$command --help printed: $(cat "$work/out.txt")"
  [ "$(status_of "$tool" "$command" "$work/a.bvl" --no-such-option)" = 2 ] || fail "$command took an unknown option"
  grep -qF "unknown option --no-such-option" "$work/err.txt" || fail "$command unknown option: $(cat "$work/err.txt")"
done

# Lists that are not lists, for every command that reads one.
: > "$work/empty.bvl"
mkdir "$work/folder.bvl"
for command in dump check compare explain; do
  for case in "empty.bvl:empty file" "folder.bvl:not a regular file"; do
    file=${case%%:*} reason=${case#*:}
    args=("$work/$file")
    [ "$command" = compare ] && args+=("$work/a.bvl")
    [ "$command" = explain ] && args+=("http://a.example/")
    status=$(status_of "$tool" "$command" "${args[@]}")
    [ "$status" != 0 ] || fail "$command $file: exit 0"
    grep -qF "$file: $reason" "$work/err.txt" || fail "$command $file: $(cat "$work/err.txt")"
  done
done
[ "$(status_of "$tool" diff "$work/empty.bvl" "$work/a.bvl" "$work/p.bvlp")" = 1 ] || fail "diff of an empty list"
grep -qF "empty.bvl: empty file" "$work/err.txt" || fail "diff empty: $(cat "$work/err.txt")"
[ "$(status_of "$tool" patch "$work/folder.bvl" "$work/a.txt")" = 1 ] || fail "patch of a folder"
grep -qF "folder.bvl: not a regular file" "$work/err.txt" || fail "patch folder: $(cat "$work/err.txt")"

# A source that is a device, such as one that never ends, is refused, not
# read for ever (the time limit only stops a hang).
status=$(status_of timeout 100 "$tool" compile /dev/zero "$work/z.bvl" --format hosts)
[ "$status" = 1 ] || fail "compile of a device: exit $status"
grep -qF "/dev/zero: not a regular file" "$work/err.txt" || fail "device source: $(cat "$work/err.txt")"
status=$(status_of timeout 100 "$tool" explain "$work/a.bvl" http://a.example/ --source /dev/zero)
[ "$status" = 1 ] || fail "explain with a device source: exit $status"

# Output that cannot be written is a failure, not a success.
if [ -w /dev/full ]; then
  for command in "dump $work/a.bvl" "explain $work/a.bvl http://a.example/" "compare $work/a.bvl $work/a.bvl" \
    "help"; do
    read -r -a args <<< "$command"
    set +e
    "$tool" "${args[@]}" > /dev/full 2> "$work/err.txt"
    status=$?
    set -e
    [ "$status" != 0 ] || fail "$command to a full disk: exit 0"
    grep -qF "standard output" "$work/err.txt" || fail "$command to a full disk: $(cat "$work/err.txt")"
  done
  set +e
  echo http://a.example/ | "$tool" check "$work/a.bvl" > /dev/full 2> "$work/err.txt"
  status=$?
  set -e
  [ "$status" = 1 ] || fail "check to a full disk: exit $status"
  grep -qF "standard output" "$work/err.txt" || fail "check to a full disk: $(cat "$work/err.txt")"
fi

# An output named like an input is refused, and the input is kept.
printf 'domain a.example http=2\n' > "$work/a2.txt"
"$tool" compile "$work/a2.txt" "$work/a2.bvl" --date 2030-01-01 > /dev/null
ln -s a.txt "$work/a-link.txt"
for case in "compile a.txt a.txt:a.txt" "compile a-link.txt a.txt:a.txt" "diff a.bvl a2.bvl a2.bvl:a2.bvl" \
  "diff a.bvl a2.bvl a.bvl:a.bvl"; do
  read -r command first second third <<< "${case%%:*}"
  kept=${case##*:}
  cp "$work/$kept" "$work/kept"
  args=("$work/$first" "$work/$second")
  [ -n "$third" ] && args+=("$work/$third")
  [ "$(status_of "$tool" "$command" "${args[@]}")" != 0 ] || fail "$case: exit 0"
  cmp -s "$work/kept" "$work/$kept" || fail "$case: $kept overwritten"
  grep -qF "$kept" "$work/err.txt" || fail "$case: $(cat "$work/err.txt")"
done

# Raw bytes are shown as \xNN, never sent to the terminal.
# A control character in its UTF-8 form (U+009B, the one-byte escape
# sequence start) is one too.
printf 'domain a.example\nbad\033[2J\001\377word\nc1\302\233[2Jword\n' > "$work/binary.txt"
[ "$(status_of "$tool" compile "$work/binary.txt" "$work/b.bvl")" = 1 ] || fail "binary line compiled"
grep -qF 'binary.txt:2: unknown line kind bad\x1B[2J\x01\xFFword' "$work/err.txt" || fail "quoting: $(cat -v "$work/err.txt")"
grep -qF 'binary.txt:3: unknown line kind c1\xC2\x9B[2Jword' "$work/err.txt" || fail "C1 quoting: $(cat -v "$work/err.txt")"
if LC_ALL=C grep -q $'\302\233' "$work/err.txt"; then fail "a C1 control echoed"; fi
if LC_ALL=C grep -q $'[\001\033\377]' "$work/err.txt"; then fail "raw bytes echoed"; fi
[ "$(status_of "$tool" $'dump\033' x)" = 2 ] || fail "unknown command status"
grep -qF 'unknown command "dump\x1B"' "$work/err.txt" || fail "unknown command: $(cat -v "$work/err.txt")"
printf 'domain b\303\274cher.example http=1\ndomain caf\303.example\n' > "$work/utf8.txt"
[ "$(status_of "$tool" compile "$work/utf8.txt" "$work/u.bvl")" = 1 ] || fail "broken UTF-8 compiled"
grep -qF 'utf8.txt:2: ' "$work/err.txt" && grep -qF 'caf\xC3.example' "$work/err.txt" ||
  fail "broken UTF-8: $(cat -v "$work/err.txt")"

finish manners
