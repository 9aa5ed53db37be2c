# Two runs that list at once each see every device program at every listing. Background jobs
# leave the EXIT trap before their exec: a signal that came first would run it.
dir=$(mktemp -d) && ready=$(mktemp -d) || exit 1
pids=()
trap 'kill "${pids[@]}" 2>/dev/null; wait; rm -rf "$dir" "$ready"' EXIT
for h in $(seq 1 20); do
  (trap - EXIT; exec "$VDEV_FAKE" --dir "$dir" --handle "$h") >"$ready/$h" &
  pids+=($!)
done
for ((i = 0; i < 200; i++)); do
  (($(cat "$ready"/* | grep -c ready) == 20)) && break
  sleep 0.05
done
script='(defvar wrong 0) (defvar n 0)
(repeat (if [n >= 300] (return))
  (if [(length (midi::list-win-indevs)) != 20] (setq wrong [wrong + 1]))
  (if [(length (midi::list-win-outdevs)) != 20] (setq wrong [wrong + 1]))
  (setq n [n + 1]))
(print wrong)'
(trap - EXIT; exec "$VESMOR_RUN" -L "$SCRIPT_LIB" --vdev-dir "$dir" --midi loopback -e "$script") >"$ready/first" &
first=$!
(trap - EXIT; exec "$VESMOR_RUN" -L "$SCRIPT_LIB" --vdev-dir "$dir" --midi loopback -e "$script") >"$ready/second" &
second=$!
wait "$first"
echo "first: status $?, $(cat "$ready/first") wrong"
wait "$second"
echo "second: status $?, $(cat "$ready/second") wrong"
