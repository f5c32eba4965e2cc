# Sourced by the bvltool test scripts: a scratch folder that goes when the
# script ends, and failures counted rather than stopping at the first.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
# The closing line; the status tells whether anything failed.
finish() { # NAME
  [ "$failures" = 0 ] || { echo "$failures failures"; exit 1; }
  echo "$1: all checks passed"
}
