# SIGTERM and SIGINT end the wait for a pending timer with a clean shut-down: statuses 143 and
# 130. The signal is sent once the host has printed, after the scripts ran. A background job of a
# script starts with SIGINT ignored, which the host keeps: env gives it the default back.
for s in TERM INT; do
  f=$(mktemp)
  env --default-signal=INT "$VESMOR_RUN" -L "$SCRIPT_LIB" --wait 30 \
    -e '(midi::set-timer-callback 100 (lambda (s) s))' -e '(print 1)' >"$f" &
  p=$!
  until grep -q 1 "$f"; do sleep 0.1; done
  kill -$s $p
  wait $p
  echo "$s $?"
  rm -f "$f"
done
