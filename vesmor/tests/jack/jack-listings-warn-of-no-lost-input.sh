# A run that only lists opens no input, so it never says that input may be lost, whatever its
# client met while it started: 50 listings beside the peer, under a server that runs
# asynchronously (as jackd does unless told otherwise), where a late client misses cycles.
export WITH_JACKD_ASYNC=1
. ./echo-peer.sh
f=$(mktemp)
said=0 failed=0
for ((run = 0; run < 50; run++)); do
  starts "$f" -L "$SCRIPT_LIB" --midi jack -e '(midi::list-win-indevs)'
  ends $r "listing $run to end" "$f"
  ((s == 0)) || { failed=$((failed + 1)); cat "$f"; }
  if grep -q 'midi input may be lost' "$f"; then
    said=$((said + 1))
    cat "$f"
  fi
done
rm -f "$f"
echo "$said of 50 listings said input may be lost; $failed failed"
