# SIGINT and SIGTERM end qo even inside an endless loop, with status 128 + the signal, and what
# it printed before is written out, to a file and to a pipe alike; output that cannot be written
# is said on standard error. Each run makes a file once it is in the loop; the test waits for
# it, and for the end, at most `limit` seconds. A background job of a script starts with SIGINT
# ignored, which qo keeps: env gives qo the default back.
limit=120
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

for signal in INT TERM; do
  for target in file pipe full; do
    rm -f "$tmp/looping" "$tmp/out" "$tmp/pipe"
    program=(--no-stdlib -e "(print 'before)"
      -e "(io::close (make-file-stream \"$tmp/looping\" \"w\"))" -e '(repeat nil)')
    if [[ $target == file ]]; then
      env --default-signal=INT "$QO" "${program[@]}" >"$tmp/out" &
      qo=$!
    elif [[ $target == full ]]; then
      env --default-signal=INT "$QO" "${program[@]}" >/dev/full 2>"$tmp/out" &
      qo=$!
    else
      mkfifo "$tmp/pipe"
      cat "$tmp/pipe" >"$tmp/out" &
      reader=$!
      env --default-signal=INT "$QO" "${program[@]}" >"$tmp/pipe" &
      qo=$!
    fi
    if ! wait_until "$limit" test -e "$tmp/looping"; then
      echo "$signal, $target: qo never reached the loop"
      kill -KILL "$qo"
    fi
    kill -"$signal" "$qo"
    if ! wait_until "$limit" eval '! kill -0 "$qo" 2>/dev/null'; then
      echo "$signal, $target: qo did not end"
      kill -KILL "$qo"
    fi
    wait "$qo"
    status=$?
    [[ $target == pipe ]] && wait "$reader"
    echo "$signal, $target: status $status, output: $(cat "$tmp/out")"
  done
done
