# A device on a program that answers on its input side what it takes on its output side (it
# echoes) is closed with a burst of 8,000 notes under way, then opened again at once: the open
# returns at once, its output connects once the close's output has let go of the program, and
# the run goes on and ends. The run is waited for at most 50 seconds; it takes a fraction of
# one. What the program says of its echoes that found no input side is not looked at.
# Background jobs leave the EXIT trap before their exec: a signal that came first would run it.
dir=$(mktemp -d) || exit 1
fake=
cleanup() {
  [[ -n $fake ]] && { kill "$fake" 2>/dev/null; wait "$fake" 2>/dev/null; }
  rm -rf "$dir"
}
trap cleanup EXIT
(trap - EXIT; exec "$VDEV_FAKE" --dir "$dir" --handle 1 --echo \
  --title VESMORVIRTUALMIDIDEVICE:04fake04fake) >"$dir/ready" 2>"$dir/fake.err" &
fake=$!
for ((i = 0; i < 400; i++)); do
  grep -qs '^ready$' "$dir/ready" && break
  sleep 0.05
done
timeout -s KILL 50 "$VESMOR_RUN" -L "$SCRIPT_LIB" --vdev-dir "$dir" --midi loopback -e "
  (midi::list-win-outdevs)
  (defvar dv (midi::register-device 1000000 1000000))
  (midi::open dv)
  (let ((i 0)) (repeat (if (>= i 8000) (return)) (midi::send-chmsg dv 0 9 60 100) (setq i (+ i 1))))
  (midi::send-chmsg dv 0 11 123 0)
  (midi::close dv)
  (print 'closed)
  (midi::open dv)
  (print 'reopened)
  (midi::send-chmsg dv 0 11 123 0)
  (exit 0)" 2>&1
echo "status $?"
