# SIGINT to a verbose run while notes circle between device 0 (thru on) and the peer, 20 times:
# each run ends with status 130, its devices closed before the application goes. A run whose
# device does not open because the server stalled is started again.
. ./echo-peer.sh
m=$(for k in $(seq 32); do printf '(midi::send-chmsg 0 0 9 60 100) '; done)
# flows I F G: starts run I, its standard output to F and its standard error to G, and waits
# until its notes flow. On a loaded machine a server that runs no process cycle for a second is
# taken for a stopped one, and the device's open fails: such a run is started again, within
# $patience seconds.
flows() {
  local end=$((SECONDS + patience))
  while :; do
    "$VESMOR_RUN" -L "$SCRIPT_LIB" -v --midi jack -e "(midi::register-device 0 0)
      (midi::enable-chmsg-thru 0 nil) (midi::open 0) $m (print 'flowing)" >"$2" 2>"$3" &
    r=$!
    runs+=("$r")
    while ! grep -q '^flowing' "$2" && kill -0 $r 2>/dev/null; do
      ((SECONDS < end)) || gives_up "run $1's notes to flow" "$2" "$3"
      sleep 0.05
    done
    grep -q '^flowing' "$2" && return
    wait $r
    grep -q 'jack: the server ran no process cycle' "$2" && ((SECONDS < end)) ||
      gives_up "run $1's notes to flow" "$2" "$3"
  done
}

c=0
for i in $(seq 20); do
  f=$(mktemp)
  g=$(mktemp)
  flows $i "$f" "$g"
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
