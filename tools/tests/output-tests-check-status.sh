#!/usr/bin/env bash
# The tests that pass on their output (add_shell_tests, add_output_test) fail when their
# command ends with another status than the one they expect: runs the cases of fixture/ with
# CTest and lists each one's outcome.
set -u
tmp=$(mktemp -d) || exit 1
trap 'rm -rf "$tmp"' EXIT
"${CMAKE:-cmake}" -S fixture -B "$tmp" >"$tmp/configure.log" 2>&1 || {
  cat "$tmp/configure.log"
  exit 1
}
"${CTEST:-ctest}" --test-dir "$tmp" >"$tmp/ctest.log" 2>&1
sed -n -E 's/^ *[0-9]+\/[0-9]+ Test +#[0-9]+: ([^ ]+) \.+ *(\*\*\*)?([A-Z][a-z]+).*/\1 \3/p' \
  "$tmp/ctest.log" | sort
