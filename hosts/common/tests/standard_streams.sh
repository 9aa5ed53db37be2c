#!/usr/bin/env bash
# Standard output that cannot be written is said on standard error, and a status 0 becomes 2;
# another status stands. Each case prints the host's status and what it wrote on standard error.
#   standard_streams.sh HOST OPTION...
set -u
host=$1
shift
tmp=$(mktemp -d) || exit 1
trap 'rm -rf "$tmp"' EXIT

# run WHAT REDIRECTION ARG...: runs the host with the redirection, at most 60 seconds.
run() {
  local what=$1 redirection=$2
  shift 2
  eval "timeout -s KILL 60 \"\$host\" \"\$@\" $redirection" 2>"$tmp/err"
  local status=$?
  echo "$what: status $status, said: $(tr '\n' '|' <"$tmp/err")"
}

run "full" ">/dev/full" "$@" -e "(print 'printed)"
run "full, error" ">/dev/full" "$@" -e "(print 'printed)" -e "(car 'not-a-list)"
run "full, exit 3" ">/dev/full" "$@" -e "(print 'printed)" -e "(exit 3)"
run "full, exit 0" ">/dev/full" "$@" -e "(print 'printed)" -e "(exit 0)"
run "full, help" ">/dev/full" --help
