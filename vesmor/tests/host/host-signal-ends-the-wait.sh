# SIGTERM and SIGINT end the wait for a pending timer with a clean shut-down: statuses 143 and
# 130. The signal is sent once the host has printed, after the scripts ran.
for s in TERM INT; do
  f=$(mktemp)
  "$VESMOR_RUN" -L "$SCRIPT_LIB" --wait 30 -e '(midi::set-timer-callback 100 (lambda (s) s))' \
    -e '(print 1)' >"$f" &
  p=$!
  until grep -q 1 "$f"; do sleep 0.1; done
  kill -$s $p
  wait $p
  echo "$s $?"
  rm -f "$f"
done
