# A timer's (exit) ends the run at once, also when it comes while the forms list device
# programs over and over: nothing a form prints comes after the timer's "tick", and the run ends
# with the timer's status. (The forms of one script run under the execution lock, so the timer
# may come only after the last of them.)
[[ -n ${ECHO_DEVICE_DIR-} ]] || exec ../with-echo-device "$VDEV_FAKE" bash "$0"
out=$("$VESMOR_RUN" -L "$SCRIPT_LIB" --vdev-dir "$ECHO_DEVICE_DIR" --midi loopback \
  -e '(midi::set-timer-callback 0.001 (lambda (s) (print "tick") (exit 3)))' \
  -e '(defvar n 0) (repeat (if [n >= 2000] (return)) (midi::list-win-indevs) (setq n [n + 1]))' \
  -e '(print "later")' -e '(midi::list-win-indevs)' -e '(print "last")')
status=$?
echo "last line: $(tail -n 1 <<<"$out"), ticks: $(grep -c tick <<<"$out")"
echo "status $status"
