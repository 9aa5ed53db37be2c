#!/usr/bin/env bash
# A signal ignored when the host starts stays ignored, as a shell starts the background jobs of a
# script with SIGINT ignored and nohup its command with SIGHUP ignored; a signal not ignored still
# ends the run, SIGHUP as SIGTERM does (what was printed written out, status 128 + 1), and so does
# one blocked at start. The host reads its forms from a FIFO held open; the signals are sent once
# its first form has run, which makes a file. With one signal ignored, the run ends by another;
# with all those sent ignored, it reads on to its end. Each wait is at most 60 seconds. Each case
# prints its status and the output (and the shell, a signal that killed the host).
#   ignored_signals.sh HOST OPTION...
set -u
host=$1
shift
options=("$@")
tmp=$(mktemp -d) || exit 1
trap 'rm -rf "$tmp"' EXIT

. "$(dirname "$0")/wait_until.sh"

# run START SIGNAL...: starts the host with SIGINT, SIGTERM and SIGHUP at their default but for
# START, an option of env (--ignore-signal=INT,TERM or --block-signal=INT, say), and sends it the
# SIGNALs once its first form has run.
run() {
  local start=$1
  shift
  local ignored=${start#--ignore-signal=} all_ignored=yes signal
  [[ $start == --ignore-signal=* ]] || ignored=
  for signal; do [[ ,$ignored, == *,$signal,* ]] || all_ignored=no; done
  rm -f "$tmp/in" "$tmp/ran" && mkfifo "$tmp/in" || exit 1
  env --default-signal=INT,TERM,HUP "$start" "$host" "${options[@]}" - \
    <"$tmp/in" >"$tmp/out" 2>&1 &
  local pid=$!
  exec 3>"$tmp/in"
  echo "(print 'ready) (io::close (make-file-stream \"$tmp/ran\" \"w\"))" >&3
  wait_until 60 test -e "$tmp/ran" || echo "$start: never ran"
  for signal; do kill -"$signal" "$pid"; done
  if [[ $all_ignored == yes ]]; then
    echo "(print 'after)" >&3
    exec 3>&-
  fi
  if ! wait_until 60 eval '! kill -0 "$pid" 2>/dev/null'; then
    echo "$start: still running"
    kill -KILL "$pid"
  fi
  wait "$pid"
  echo "$start, sent $*: status $?, $(tr '\n' ' ' <"$tmp/out")"
  exec 3>&-
}

run --ignore-signal=INT INT TERM
run --ignore-signal=TERM TERM INT
run --ignore-signal=INT,TERM INT TERM
run --ignore-signal=HUP HUP TERM
run --ignore-signal=INT INT HUP
run --ignore-signal=INT,TERM,HUP INT TERM HUP
run --block-signal=INT,TERM,HUP INT
