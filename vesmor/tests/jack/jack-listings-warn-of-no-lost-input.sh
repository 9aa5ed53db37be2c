# A run that only lists opens no input, so it never says that input may be lost, whatever its
# client met while it started: 50 listings beside the peer, five at a time, under a server that
# runs asynchronously (as jackd does unless told otherwise), where a late client misses cycles.
export WITH_JACKD_ASYNC=1
. ./echo-peer.sh
said=0 failed=0
for ((batch = 0; batch < 10; batch++)); do
  pids=() files=()
  for ((run = 0; run < 5; run++)); do
    files+=("$(mktemp)")
    starts "${files[run]}" -L "$SCRIPT_LIB" --midi jack -e '(midi::list-win-indevs)'
    pids+=("$r")
  done
  for ((run = 0; run < 5; run++)); do
    f=${files[run]}
    ends "${pids[run]}" "listing $run of batch $batch to end" "$f"
    ((s == 0)) || { failed=$((failed + 1)); cat "$f"; }
    if grep -q 'midi input may be lost' "$f"; then
      said=$((said + 1))
      cat "$f"
    fi
    rm -f "$f"
  done
  runs=()  # all ended: none is to be stopped at the end
done
echo "$said of 50 listings said input may be lost; $failed failed"
