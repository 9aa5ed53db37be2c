# SIGINT to a verbose run while notes circle between device 0 (thru on) and the peer, 20 times:
# each run ends with status 130, its devices closed before the application goes.
. ./echo-peer.sh
m=$(for k in $(seq 32); do printf '(midi::send-chmsg 0 0 9 60 100) '; done)
c=0
for i in $(seq 20); do
  f=$(mktemp)
  g=$(mktemp)
  "$VESMOR_RUN" -L "$SCRIPT_LIB" -v --midi jack -e "(midi::register-device 0 0)
    (midi::enable-chmsg-thru 0 nil) (midi::open 0) $m (print 'flowing)" >"$f" 2>"$g" &
  r=$!
  runs+=("$r")
  awaits "$f" '^flowing' "run $i's notes to flow" "$f" "$g"
  sleep 0.2
  kill -INT $r
  ends $r "run $i to end after SIGINT" "$g"
  if [ $s = 130 ] && ! grep -q 'pure virtual' "$g"; then
    c=$((c + 1))
  else
    echo "run $i: status $s"
    cat "$g"
  fi
  rm -f "$f" "$g"
done
echo "clean $c"
