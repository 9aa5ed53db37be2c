# A run left waiting with nothing to do wakes none of its threads in a second (idle-wakeups): an
# open device with no traffic, then a timer far from due beside one that was cleared.
here=$(dirname "$0")
for forms in "(midi::register-device 0 0) (midi::open 0)" \
  "(midi::set-timer-callback 600000 (lambda (s) s)) (midi::set-timer-callback 5 (lambda (s) #t))"; do
  "$here/../idle-wakeups" "$VESMOR_RUN" -L "$SCRIPT_LIB" --midi loopback:in=1,out=1 \
    -e "$forms (print 'ready)"
done
