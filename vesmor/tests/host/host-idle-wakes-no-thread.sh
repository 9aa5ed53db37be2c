# A run left waiting with nothing to do wakes none of its threads in a second (idle-wakeups): an
# open device with no traffic, then a timer far from due beside a repeating one that cleared
# itself. Nothing else is due while the run is watched, however long the watching takes.
here=$(dirname "$0")
for forms in "(midi::register-device 0 0) (midi::open 0) (print 'ready)" \
  "(midi::set-timer-callback 600000 (lambda (s) s))
   (midi::set-timer-callback 0.01 (lambda (s) (midi::clear-callbacks :id 'soon) (print 'ready))
                             :id 'soon)"; do
  "$here/../idle-wakeups" "$VESMOR_RUN" -L "$SCRIPT_LIB" --midi loopback:in=1,out=1 -e "$forms"
done
