# A run whose device reads the peer, stopped (SIGSTOP) while the server goes on without it, says
# once it goes on that input may have been lost. The server runs asynchronously, so that it does
# not wait for the stopped client; the stop is made again, up to a bound, until the run says it.
export WITH_JACKD_ASYNC=1
. ./echo-peer.sh
f=$(mktemp)
starts "$f" -L "$SCRIPT_LIB" --wait 60 --midi jack -e '
  (midi::register-device 0)
  (midi::open 0)
  (midi::set-chmsg-callback/0 0 (lambda (d c m a b) (print d c m a b)))
  (print (quote open))'
awaits "$f" '^open' "device 0 to open"
for ((try = 0; try < 20; try++)); do
  kill -STOP $r
  sleep 0.1
  kill -CONT $r
  for ((poll = 0; poll < 20; poll++)); do
    grep -q 'midi input may be lost' "$f" && break 2
    sleep 0.05
  done
done
kill $r
ends $r "the run to end" "$f"
grep -v 'midi input may be lost' "$f"
grep -o 'midi input may be lost: the jack server ran no process cycle of this process' "$f"
rm -f "$f"
echo "status $s"
