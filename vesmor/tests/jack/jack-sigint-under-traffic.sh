# SIGINT to a verbose run while notes circle between device 0 (thru on) and the peer, 20 times:
# each run ends with status 130, its devices closed before the application goes. Each run has
# $patience seconds from its start to its end; the test's CTest TIMEOUT allows 20 of them. A
# background job of a script starts with SIGINT ignored, which vesmor-run keeps: env gives it the
# default back.
. ./echo-peer.sh
m=$(for k in $(seq 32); do printf '(midi::send-chmsg 0 0 9 60 100) '; done)
# circling F: whether the run writing F has sent all its notes and its device passes on (THRU)
# those that come back from the peer.
circling() {
  grep -q '^flowing' "$1" && grep -q 'dev 0: THRU' "$1"
}

# flows I F G: starts run I, its standard output to F and its standard error to G, and waits
# until its notes circle. A run that ends before it has sent its notes failed to open its device
# (on a loaded machine a server that runs no process cycle for a second is taken for a stopped
# one, among other reasons, each of which the run says): this test is of SIGINT, not of opens,
# so such a run is started again, before the run's deadline $deadline.
flows() {
  while :; do
    env --default-signal=INT "$VESMOR_RUN" -L "$SCRIPT_LIB" -v --midi jack -e "(midi::register-device 0 0)
      (midi::enable-chmsg-thru 0 nil) (midi::open 0) $m (print 'flowing)" >"$2" 2>"$3" &
    r=$!
    runs+=("$r")
    while ! circling "$2" && kill -0 $r 2>/dev/null; do
      ((SECONDS < deadline)) || gives_up "run $1's notes to circle (since the run started)" "$2" "$3"
      sleep 0.05
    done
    circling "$2" && return
    wait $r
    ! grep -q '^flowing' "$2" && ((SECONDS < deadline)) ||
      gives_up "run $1's notes to circle (since the run started)" "$2" "$3"
  done
}

c=0
for i in $(seq 20); do
  deadline=$((SECONDS + patience))
  f=$(mktemp)
  g=$(mktemp)
  flows $i "$f" "$g"
  kill -INT $r
  while kill -0 $r 2>/dev/null; do
    ((SECONDS < deadline)) || gives_up "run $i to end after SIGINT (since the run started)" "$g"
    sleep 0.05
  done
  wait $r
  s=$?
  runs=()  # all ended: none is to be stopped at the end
  if [ $s = 130 ] && ! grep -q 'pure virtual' "$g"; then
    c=$((c + 1))
  else
    echo "run $i: status $s"
    cat "$g"
  fi
  rm -f "$f" "$g"
done
echo "clean $c"
