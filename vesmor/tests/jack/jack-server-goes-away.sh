# The server goes away while device 0 is open on the peer: the device closes, the run reports the
# loss once and ends with status 1 without waiting out --wait. What the peer's libjack says of the
# lost server is left out.
PEER_ERRORS=/dev/null
. ./echo-peer.sh
f=$(mktemp)
starts "$f" -L "$SCRIPT_LIB" --wait 30 --midi jack \
  -e '(midi::register-device 0 0) (midi::open 0) (print (quote open))'
awaits "$f" '^open' "device 0 to open"
kill $WITH_JACKD_PID
patience=20
ends $r "the run to end after the server went away" "$f"
cat "$f"
rm -f "$f"
echo "status $s"
