# The peer quits while device 0 reads and writes it: the next write fails with a trace, the close
# returns and the run ends normally.
. ./echo-peer.sh
f=$(mktemp)
starts "$f" -L "$SCRIPT_LIB" -v --wait 10 --midi jack -e '
  (midi::register-device 0 0)
  (midi::open 0)
  (print (quote open))
  (midi::set-timer-callback 2 (lambda (s)
    (midi::send-chmsg 0 0 9 60 100) (midi::close 0) (print (quote closed)) (exit)))'
awaits "$f" '^open' "device 0 to open"
kill $e
wait $e
ends $r "the run to end after the peer quit" "$f"
grep -v ' - ' "$f"
grep -o 'midi out echo-peer-quits:in: write to a port that is gone' "$f"
rm -f "$f"
echo "status $s"
