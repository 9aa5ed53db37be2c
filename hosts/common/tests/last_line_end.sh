#!/usr/bin/env bash
# A number at the very end of a -e text, of a file or of standard input without a last line
# feed reads as the number it shows: each case prints its output and the host's status.
#   last_line_end.sh HOST OPTION...
set -u
host=$1
shift
tmp=$(mktemp -d) || exit 1
trap 'rm -rf "$tmp"' EXIT
printf '(print 7) 7' >"$tmp/seven.qo"

run() {
  local what=$1
  shift
  "$host" "$@" 2>&1
  echo "$what: status $?"
}
run "-e 1" "$@" -e 1
run "-e 1.5" "$@" -e 1.5
run "-e (print 1) 1" "$@" -e '(print 1) 1'
run "file" "$@" "$tmp/seven.qo"
printf '(print 9) 9' | run "standard input" "$@" -
