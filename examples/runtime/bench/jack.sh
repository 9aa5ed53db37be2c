#!/usr/bin/env bash
# jack.sh VESMOR_RUN MIDI_ECHO NAME: runs the filter example NAME with its test bench as
# NAME.args does over loopback ports, but through JACK: two midi-echo clients, started in
# order, stand in for the two loopback wires (output port k feeds input port k), and the
# output must be NAME.out. Run it under vesmor/tests/with-jackd, which gives it a server.
set -u
run=$1
echo_client=$2
name=$3
cd "$(dirname "$0")/.." || exit 1
clients=()
trap 'kill "${clients[@]}" 2>/dev/null; wait' EXIT

# Starts an echo client and waits until JACK lists its ports, so that the next one's come after.
# A client that the server did not let in (it happens under load) is started again.
start_wire() {
  local pid=
  for ((i = 0; i < 100; i++)); do
    if [[ -z $pid ]] || ! kill -0 "$pid" 2>/dev/null; then
      "$echo_client" "$1" 2>/dev/null &
      pid=$!
      clients+=($pid)
    fi
    jack_lsp 2>/dev/null | grep -qx "$1:out" && return 0
    sleep 0.1
  done
  echo "jack.sh: $1 does not show its ports" >&2
  return 1
}
start_wire wire-0 && start_wire wire-1 || exit 1

mapfile -t args <"$name.args"
args=("${args[@]/#loopback:in=2,out=2,wire/jack}")
out=$(mktemp) || exit 1
"$run" "${args[@]}" >"$out"
status=$?
if ((status == 0)); then
  diff -u "$name.out" "$out"
  status=$?
fi
rm -f "$out"
exit $status
