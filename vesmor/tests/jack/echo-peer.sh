# Sourced by the script tests over JACK jack-NAME.sh: runs the test under a private JACK server
# of its own (with-jackd NAME) and starts the peer `midi-echo echo-NAME`, which sends back what it
# receives and is the only other client, its pid in $e; returns once the peer's ports are in the
# graph. The peer writes its complaints to PEER_ERRORS (standard error unless set) and is stopped
# by its pid when the test ends, as are the runs `starts` began. How it ends is not reported: with
# its server gone, its own close ends by its alarm, with status 1.
#
# Every wait is bounded, by $patience seconds (30 unless the test sets it): one that runs out says
# what it waited for, shows what the run wrote and ends the test with status 1.
name=$(basename "$0" .sh)
name=${name#jack-}
[[ -n ${WITH_JACKD_PID-} ]] || exec ../with-jackd "$name" bash "$0"
patience=30
runs=()
trap 'kill -CONT $WITH_JACKD_PID 2>/dev/null; kill $e "${runs[@]}" 2>/dev/null; wait $e "${runs[@]}" 2>/dev/null' EXIT

# gives_up WHAT [FILE]...: says that the wait for WHAT ran out, shows the FILEs and ends the test.
gives_up() {
  echo "waited $patience s in vain for $1"
  shift
  (($# == 0)) || cat "$@"
  exit 1
}

# awaits FILE PATTERN WHAT [SHOWN]...: waits until a line of FILE matches PATTERN; shows the
# files SHOWN (FILE by default) when it gives up.
awaits() {
  local file=$1 pattern=$2 what=$3 end=$((SECONDS + patience))
  shift 3
  until grep -q "$pattern" "$file"; do
    ((SECONDS < end)) || gives_up "$what" "${@:-$file}"
    sleep 0.05
  done
}

# starts FILE ARG...: runs vesmor-run ARG... in the background, both its streams to FILE; its
# pid in $r.
starts() {
  local file=$1
  shift
  "$VESMOR_RUN" "$@" >"$file" 2>&1 &
  r=$!
  runs+=("$r")
}

# ends PID WHAT [SHOWN]...: waits until the process PID ends; its status in $s.
ends() {
  local pid=$1 what=$2 end=$((SECONDS + patience))
  shift 2
  while kill -0 "$pid" 2>/dev/null; do
    ((SECONDS < end)) || gives_up "$what" "$@"
    sleep 0.05
  done
  wait "$pid"
  s=$?
}

"$MIDI_ECHO" "echo-$name" 2>"${PEER_ERRORS:-/dev/stderr}" &
e=$!
for ((end = SECONDS + patience; ; )); do
  timeout 10 jack_lsp 2>/dev/null | grep -q "^echo-$name:out\$" && break
  ((SECONDS < end)) || gives_up "the peer's ports in the graph"
  sleep 0.05
done
