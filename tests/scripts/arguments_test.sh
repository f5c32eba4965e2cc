#!/usr/bin/env bash
# Every script answers --help with its usage and exit 0, and refuses an
# unknown argument with exit 2 before it does anything else; fuzz fails on
# a folder without targets.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
expect() { # status, description, command...
  local want=$1 what=$2 got; shift 2
  "$@" >"$work/out" 2>&1
  got=$?
  if [ "$got" -ne "$want" ]; then
    echo "FAIL: $what: exit $got, expected $want"; sed 's/^/    /' "$work/out" | head -5
    failures=$((failures + 1))
  fi
}
for script in test demo fuzz bench setup sandbox isolation; do
  expect 0 "$script --help" "$root/scripts/$script" --help
  grep -qi "[a-z]" "$work/out" || { echo "FAIL: $script --help printed nothing"; failures=$((failures + 1)); }
  expect 2 "$script --no-such-option" "$root/scripts/$script" --no-such-option
done
expect 2 "demo with a misspelt --check" "$root/scripts/demo" --chek
expect 2 "sandbox without a command" "$root/scripts/sandbox" --net
for stages in " " "mian" "main tsna"; do
  expect 2 "test with BV_STAGES=\"$stages\"" env BV_STAGES="$stages" "$root/scripts/test"
done
expect 2 "isolation on a folder that is no build" "$root/scripts/isolation" "$work"
expect 1 "fuzz on a folder without targets" "$root/scripts/fuzz" "$work"
grep -q "no targets" "$work/out" || { echo "FAIL: fuzz does not say why"; failures=$((failures + 1)); }
# A target that fails on its corpus fails the run and leaves no crash file
# where the run was started.
if command -v clang >/dev/null; then
  mkdir -p "$work/trap/fuzz" "$work/started-here"
  printf '%s\n' '#include <stddef.h>' '#include <stdint.h>' \
    'int LLVMFuzzerTestOneInput(const uint8_t* d, size_t n) { (void)d; (void)n; __builtin_trap(); }' >"$work/trap.c"
  if clang -fsanitize=fuzzer -o "$work/trap/fuzz/fuzz_trap" "$work/trap.c" 2>/dev/null; then
    expect 1 "fuzz on a target that fails" env -C "$work/started-here" "$root/scripts/fuzz" "$work/trap" 0
    [ -z "$(ls -A "$work/started-here")" ] || { echo "FAIL: fuzz left $(ls -A "$work/started-here")"; failures=$((failures + 1)); }
  fi
fi
# A kept folder is the real one inside, whatever its path holds (a build
# folder may live anywhere). The sandbox needs root: elsewhere it says 77.
kept="$work/a:b c"
mkdir -p "$kept"
if [ "$(id -u)" -eq 0 ]; then
  expect 0 "sandbox --keep of a path with ':' and a blank" "$root/scripts/sandbox" --keep "$kept" -- touch "$kept/written"
  [ -f "$kept/written" ] || { echo "FAIL: sandbox --keep: the write did not reach the kept folder"; failures=$((failures + 1)); }
  # Reached through a link that lives in /tmp, which is fresh inside: the
  # path given, as the working folder too, still names the kept folder.
  ln -s "$kept" "$work/link"
  expect 0 "sandbox --keep through a link in /tmp" \
    "$root/scripts/sandbox" --keep "$work/link" -- touch "$work/link/through-link"
  (cd "$work/link" && expect 0 "sandbox run from a link in /tmp" "$root/scripts/sandbox" -- touch from-link)
  mkdir "$kept/sub"
  (cd "$work/link/sub" && "$root/scripts/sandbox" --keep "$work/link" -- touch "$work/link/from-sub") >/dev/null 2>&1
  # A TMPDIR under the machine's /tmp names nothing on the fresh one.
  mkdir "$work/machine-tmp"
  TMPDIR="$work/machine-tmp" expect 0 "sandbox with a TMPDIR under /tmp" \
    "$root/scripts/sandbox" -- sh -c 'd=$(mktemp -d) && rmdir "$d"'
  # A kept folder under /mnt, where the sandbox stages its mounts (a disk
  # mounted there), in a mount namespace of the test's own.
  expect 0 "sandbox --keep of a folder under /mnt" unshare --mount --propagation private sh -c \
    'mount -t tmpfs bvtest /mnt && mkdir /mnt/data && "$0" --keep /mnt/data -- touch /mnt/data/w && test -f /mnt/data/w' \
    "$root/scripts/sandbox"
  for file in through-link from-link from-sub; do
    [ -f "$kept/$file" ] || { echo "FAIL: sandbox: $file did not reach the folder behind the link"; failures=$((failures + 1)); }
  done
fi
[ "$failures" -eq 0 ] && echo "all scripts answer as expected"
exit $((failures > 0))
