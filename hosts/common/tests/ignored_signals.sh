#!/usr/bin/env bash
# A signal ignored when the host starts stays ignored, as a shell starts the background jobs of a
# script with SIGINT ignored; a signal not ignored still ends the run. The host reads its forms
# from a FIFO held open; the signals are sent once its first form has run, which makes a file.
# With one signal ignored, the run ends by the other; with both, it reads on to its end. Each wait
# is at most 60 seconds. Each case prints its status and the output.
#   ignored_signals.sh HOST OPTION...
set -u
host=$1
shift
options=("$@")
tmp=$(mktemp -d) || exit 1
trap 'rm -rf "$tmp"' EXIT

# wait_until SECONDS COMMAND...: true once COMMAND succeeds, false when the time is up first.
wait_until() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    ((SECONDS < deadline)) || return 1
    sleep 0.05
  done
}

# run IGNORED SIGNAL...: starts the host with the signals IGNORED (a comma list) ignored and the
# others at their default, and sends it the SIGNALs once its first form has run.
run() {
  local ignored=$1
  shift
  rm -f "$tmp/in" "$tmp/ran" && mkfifo "$tmp/in" || exit 1
  env --default-signal=INT,TERM --ignore-signal="$ignored" "$host" "${options[@]}" - \
    <"$tmp/in" >"$tmp/out" 2>&1 &
  local pid=$!
  exec 3>"$tmp/in"
  echo "(print 'ready) (io::close (make-file-stream \"$tmp/ran\" \"w\"))" >&3
  wait_until 60 test -e "$tmp/ran" || echo "ignored $ignored: never ran"
  local signal
  for signal; do kill -"$signal" "$pid"; done
  if [[ $ignored == INT,TERM ]]; then
    echo "(print 'after)" >&3
    exec 3>&-
  fi
  if ! wait_until 60 eval '! kill -0 "$pid" 2>/dev/null'; then
    echo "ignored $ignored: still running"
    kill -KILL "$pid"
  fi
  wait "$pid"
  echo "ignored $ignored, sent $*: status $?, $(tr '\n' ' ' <"$tmp/out")"
  exec 3>&-
}

run INT INT TERM
run TERM TERM INT
run INT,TERM INT TERM
