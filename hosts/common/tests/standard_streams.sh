#!/usr/bin/env bash
# Standard streams closed or failing: each case prints what the host wrote on standard error,
# what reached the file the script holds open, and the host's status.
#  - A descriptor 0, 1 or 2 closed at start is never taken by what the host or the script opens:
#    standard input cannot be read, output to a closed stream goes nowhere, not into that file.
#  - Standard output that cannot be written is said on standard error, once, at the first write
#    that fails (while the host runs on), and a status 0 becomes 2; another status stands.
#   standard_streams.sh HOST OPTION...
set -u
host=$1
shift
tmp=$(mktemp -d) || exit 1
trap 'rm -rf "$tmp"' EXIT
. "$(dirname "$0")/wait_until.sh"
hold="(defvar held (make-file-stream \"$tmp/held\" \"w\"))"

# run WHAT REDIRECTION ARG...: runs the host with the redirection, at most 60 seconds.
run() {
  local what=$1 redirection=$2
  shift 2
  : >"$tmp/held"
  eval "timeout -s KILL 60 \"\$host\" \"\$@\" $redirection" 2>"$tmp/err"
  local status=$?
  echo "$what: status $status, said: $(tr '\n' '|' <"$tmp/err") held: $(tr '\n' '|' <"$tmp/held")"
}

run "0 closed" "<&-" "$@" -e "$hold" -
run "1 closed" ">&-" "$@" -e "$hold" -e "(print 'printed)"
run "2 closed" "2>&-" "$@" -e "$hold" -e "(car 'not-a-list)"
run "full" ">/dev/full" "$@" -e "(print 'printed)"
run "full, error" ">/dev/full" "$@" -e "(print 'printed)" -e "(car 'not-a-list)"
run "full, exit 3" ">/dev/full" "$@" -e "(print 'printed)" -e "(exit 3)"
run "full, exit 0" ">/dev/full" "$@" -e "(print 'printed)" -e "(exit 0)"
run "full, help" ">/dev/full" --help

# The host prints more than a buffer's worth to /dev/full, then waits for its next form (from a
# FIFO held open), at most 60 seconds: it has said so by then, and says nothing more at its end.
rm -f "$tmp/ran" && mkfifo "$tmp/in" || exit 1
"$host" "$@" - <"$tmp/in" >/dev/full 2>"$tmp/err" &
pid=$!
exec 3>"$tmp/in"
long=$(printf '%5000s' | tr ' ' x)
echo "(princ \"$long\") (io::close (make-file-stream \"$tmp/ran\" \"w\"))" >&3
wait_until 60 test -e "$tmp/ran" || echo "full, running: never ran"
echo "full, running: said: $(tr '\n' '|' <"$tmp/err")"
exec 3>&-
wait "$pid"
echo "full, ended: status $?, said: $(tr '\n' '|' <"$tmp/err")"
