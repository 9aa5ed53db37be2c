# Sourced by the script tests over JACK jack-NAME.sh: runs the test under a private JACK server
# of its own (with-jackd NAME) and starts the peer `midi-echo echo-NAME`, which sends back what it
# receives and is the only other client, its pid in $e; returns once the peer's ports are in the
# graph. The peer writes its complaints to PEER_ERRORS (standard error unless set) and is stopped
# by its pid when the test ends. How it ends is not reported: with its server gone, its own close
# ends by its alarm, and the shell would report that.
name=$(basename "$0" .sh)
name=${name#jack-}
[[ -n ${WITH_JACKD_PID-} ]] || exec ../with-jackd "$name" bash "$0"
"$MIDI_ECHO" "echo-$name" 2>"${PEER_ERRORS:-/dev/stderr}" &
e=$!
trap 'kill $e 2>/dev/null; wait $e 2>/dev/null' EXIT
until jack_lsp 2>/dev/null | grep -q "^echo-$name:out\$"; do sleep 0.05; done
