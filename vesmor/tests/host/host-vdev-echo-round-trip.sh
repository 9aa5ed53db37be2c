# A device program in a process of its own (with-echo-device) echoes what device 0 sends it back
# to device 0, whose callback prints it.
[[ -n ${ECHO_DEVICE_DIR-} ]] || exec ../with-echo-device "$VDEV_FAKE" bash "$0"
"$VESMOR_RUN" -L "$SCRIPT_LIB" --wait 10 --vdev-dir "$ECHO_DEVICE_DIR" --midi loopback -e '
  (print (midi::list-win-outdevs))
  (midi::register-device 1000000)
  (midi::open 0)
  (midi::set-chmsg-callback/0 0 (lambda (d c m a b) (print d c m a b) (exit)))
  (midi::send-chmsg 0 0 9 60 100)'
echo "status $?"
