# A device program that goes away while a device is open on it is said once on standard error,
# though both of the device's sides lose it, and the run goes on until it is ended.
[[ -n ${ECHO_DEVICE_DIR-} ]] || exec ../with-echo-device "$VDEV_FAKE" bash "$0"
out=$(mktemp) && err=$(mktemp) || exit 1
trap 'rm -f "$out" "$err"' EXIT
# The run leaves the EXIT trap before its exec: a signal that came first would run it.
(trap - EXIT; exec "$VESMOR_RUN" -L "$SCRIPT_LIB" -v --vdev-dir "$ECHO_DEVICE_DIR" --midi loopback -e '
  (midi::list-win-outdevs)
  (midi::register-device 1000000 1000000)
  (midi::open 0)
  (print (quote opened))') >"$out" 2>"$err" &
run=$!
# Waits until FILE has a line matching PATTERN, for 20 s at most.
wait_for() {
  for ((i = 0; i < 400; i++)); do
    grep -q -- "$2" "$1" && return 0
    sleep 0.05
  done
  echo "no line $2"
  return 1
}
# Both sides' losses are traced (-v) before the runtime is asked to end.
wait_for "$out" '^opened$' &&
  kill "$ECHO_DEVICE_PID" &&
  wait_for "$out" 'dev 0: device program input lost' &&
  wait_for "$out" 'dev 0: device program output lost'
kill -TERM "$run"
wait "$run"
echo "status $?"
grep '^dev 0: device program' "$err" | sed -E 's/(input|output) lost$/SIDE lost/'
