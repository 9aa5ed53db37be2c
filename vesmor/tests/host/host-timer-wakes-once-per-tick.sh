# A run left waiting while a 2 ms timer repeats wakes its threads about once per tick (the timer
# thread's own wake), not once more for the host's wait (tick-wakeups).
here=$(dirname "$0")
"$here/../tick-wakeups" "$VESMOR_RUN" -L "$SCRIPT_LIB" \
  -e "(print 'ready) (midi::set-timer-callback 0.002 (lambda (s) (print s)))"
