# The server stops (SIGSTOP) while device 0 of two runs is open on the peer, reading and writing:
# in the first the script's midi::close returns and the run ends normally, the second is ended by
# SIGTERM. A close gives a server that does not answer a few seconds. A third run, started once
# the server is stopped, finds no JACK server once its open has waited a few seconds, and says
# so. A fourth run, started before, opens device 0 once the server is stopped: its client, kept
# since the run began, asks for the device's port, which fails once the request has waited a few
# seconds, and says that the server does not answer. The four wait for the server at the same time; each run's output
# is shown on its own, in that order. What the peer's libjack says of the lost server is left
# out.
PEER_ERRORS=/dev/null
. ./echo-peer.sh
closing=$(mktemp) stopping=$(mktemp) starting=$(mktemp) opening=$(mktemp)
# feeds FIFO FILE ARG...: runs vesmor-run ARG... - in the background, both its streams to FILE,
# reading the forms of its standard input from the named pipe FIFO, which it makes; a sleep
# holds the pipe open meanwhile, so that the run waits for them. Its pid in $r. (A command put
# in the background reads /dev/null unless its own redirection says otherwise.)
feeds() {
  local fifo=$1 file=$2
  shift 2
  mkfifo "$fifo"
  sleep 600 >"$fifo" &
  runs+=($!)
  "$VESMOR_RUN" "$@" - <"$fifo" >"$file" 2>&1 &
  r=$!
  runs+=("$r")
}
to_close=$(mktemp -u) to_open=$(mktemp -u)
open='(midi::register-device 0 0) (midi::open 0) (print (quote open))'
feeds "$to_close" "$closing" -L "$SCRIPT_LIB" -v --wait 60 --midi jack -e "$open"
closer=$r
feeds "$to_open" "$opening" -L "$SCRIPT_LIB" --wait 60 --midi jack \
  -e '(midi::register-device 0 0) (print (quote ready))'
opener=$r
starts "$stopping" -L "$SCRIPT_LIB" -v --wait 60 --midi jack -e "$open"
stopped=$r
awaits "$closing" '^open' "device 0 of the first run to open"
awaits "$stopping" '^open' "device 0 of the second run to open"
awaits "$opening" '^ready' "the fourth run to begin"
kill -STOP $WITH_JACKD_PID
starts "$starting" -L "$SCRIPT_LIB" --midi jack -e '(print (quote ran))'
echo '(midi::close 0) (print (quote closed)) (exit)' >"$to_close"
echo '(midi::open 0) (print (quote open))' >"$to_open"
kill -TERM $stopped
# The traces of -v are left out. A line the script prints may end in a trace written meanwhile
# by another thread, so the script's lines are taken from the start of a line.
patience=20
ends $closer "the run to end by midi::close with the server stopped" "$closing"
grep -o -E '^(open|closed)' "$closing"
echo "midi::close: status $s"
ends $stopped "the run to end by SIGTERM with the server stopped" "$stopping"
grep -o -E '^open' "$stopping"
echo "SIGTERM: status $s"
ends $r "the run to end with the server stopped" "$starting"
cat "$starting"
echo "start: status $s"
ends $opener "the open to fail with the server stopped" "$opening"
cat "$opening"
echo "open: status $s"
# The server is told to end before it goes on: let go on, it would first drop each client a run
# left behind, waiting ten of its client time-outs (5 s) for each, and answer no other client
# meanwhile.
kill -TERM $WITH_JACKD_PID
kill -CONT $WITH_JACKD_PID
rm -f "$closing" "$stopping" "$starting" "$opening" "$to_close" "$to_open"
