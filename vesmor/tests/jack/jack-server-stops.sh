# The server stops (SIGSTOP) while device 0 is open on the peer, reading and writing: the script's
# midi::close returns and the run ends normally, and a run ended by SIGTERM ends; each leaves
# the JACK client behind and says so. A close gives a server that does not answer a few seconds.
# A run that starts while the server is stopped finds no JACK server once its open has waited a
# few seconds, and says so.
. ./echo-peer.sh
f=$(mktemp)
closing='(midi::set-timer-callback 2 (lambda (s) (midi::close 0) (print (quote closed)) (exit)))'
for ending in midi::close SIGTERM; do
  starts "$f" -L "$SCRIPT_LIB" -v --wait 60 --midi jack \
    -e '(midi::register-device 0 0) (midi::open 0) (print (quote open))' \
    -e "$([[ $ending == midi::close ]] && echo "$closing")"
  awaits "$f" '^open' "device 0 to open"
  kill -STOP $WITH_JACKD_PID
  [[ $ending == SIGTERM ]] && kill -TERM $r
  patience=20
  ends $r "the run to end by $ending with the server stopped" "$f"
  patience=30
  kill -CONT $WITH_JACKD_PID
  grep -v ' - ' "$f"
  grep -o 'jack: the JACK client does not close; it is left behind' "$f"
  echo "$ending: status $s"
done
kill -STOP $WITH_JACKD_PID
starts "$f" -L "$SCRIPT_LIB" --midi jack -e '(print (quote ran))'
patience=20
ends $r "the run to end with the server stopped" "$f"
kill -CONT $WITH_JACKD_PID
grep -v ' - ' "$f"
echo "start: status $s"
rm -f "$f"
