# The peer's ports are the only ones listed; a note sent out of device 0 to the peer comes back
# through device 0's level-0 callback.
. ./echo-peer.sh
f=$(mktemp)
starts "$f" -L "$SCRIPT_LIB" --wait 10 --midi jack -e '
  (print (midi::list-win-indevs) (midi::list-win-outdevs))
  (midi::register-device 0)
  (midi::open 0)
  (midi::set-chmsg-callback/0 0 (lambda (d c m a b) (print d c m a b) (exit)))
  (midi::send-chmsg 0 0 9 60 100)'
ends $r "the note to come back and the run to end" "$f"
cat "$f"
rm -f "$f"
echo "status $s"
