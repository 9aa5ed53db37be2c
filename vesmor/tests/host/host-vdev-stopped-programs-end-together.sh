# Sixteen devices whose device programs are stopped (SIGSTOP) after they were opened: the run's
# end, by an exit or by one SIGTERM, gives them up all at once, in about the two seconds a link
# waits for a program that takes nothing, not two seconds each one after another. Background jobs
# leave the EXIT trap before their exec: a signal that came first would run it.
dir=$(mktemp -d) || exit 1
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -CONT "$p" 2>/dev/null; kill "$p" 2>/dev/null; wait "$p" 2>/dev/null; done
  rm -rf "$dir"
}
trap cleanup EXIT
# Waits until FILE has a line matching PATTERN, for 20 s at most; FILE may not be made yet.
wait_for() {
  for ((i = 0; i < 400; i++)); do
    grep -qs -- "$2" "$1" && return 0
    sleep 0.05
  done
  echo "no line $2 in $1"
  return 1
}
opens=
for ((n = 0; n < 16; n++)); do
  (trap - EXIT; exec "$VDEV_FAKE" --dir "$dir" --handle $((n + 1)) \
    --title VESMORVIRTUALMIDIDEVICE:04fake04fake) >"$dir/ready$n" &
  pids+=($!)
  opens+=" (midi::open (midi::register-device nil $((1000000 + n))))"
  opens+=" (midi::send-chmsg $n 0 11 123 0)"
done
for ((n = 0; n < 16; n++)); do wait_for "$dir/ready$n" '^ready$' || exit 1; done
for ending in exit SIGTERM; do
  mkfifo "$dir/in" && exec 3<>"$dir/in" || exit 1
  (trap - EXIT; exec "$VESMOR_RUN" -L "$SCRIPT_LIB" --vdev-dir "$dir" --midi loopback \
    -e "(midi::list-win-outdevs) $opens (print 'opened)" -) <&3 >"$dir/out" 2>&1 &
  run=$!
  wait_for "$dir/out" '^opened$' || { cat "$dir/out"; exit 1; }
  kill -STOP "${pids[@]}"
  start=$EPOCHREALTIME
  if [[ $ending == exit ]]; then echo '(exit 0)' >&3; else kill -TERM "$run"; fi
  wait "$run"
  status=$?
  end=$EPOCHREALTIME
  exec 3>&-
  rm -f "$dir/in"
  kill -CONT "${pids[@]}"
  # About one bound of two seconds; each after the other would take 32.
  took=$(((${end/./} - ${start/./}) / 1000))
  if ((took < 8000)); then echo "$ending: status $status, ended within 8 s"; else echo "$ending: status $status, took $took ms"; fi
done
