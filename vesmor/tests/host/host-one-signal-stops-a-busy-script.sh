# One SIGHUP, SIGTERM or SIGINT ends a run whose script never returns, wherever it loops: at top
# level, in a loaded file, in a timer's or a MIDI callback (another thread), through a protect
# that takes the exit, in a tail call or a tagbody. The script stops as after an exit: its cleanup
# forms run, what follows the loop does not, and the status is 128 + the signal. The signal is sent
# once the script has printed; each wait is at most 60 seconds. The signals are given their
# default action, as a background job of a script starts with SIGINT ignored. Cleanup code that
# loops runs on for a grace of about a second, then the stop holds inside it too: the restart
# idiom (a function that calls itself from its own cleanup), a cleanup that calls a function that
# loops, a cleanup form that loops itself, a timer callback whose cleanup loops, the final forms
# of a try, a finalizer that a cleanup sets off. Nothing is reported: the signal was the end
# asked for. A timer callback that waits in a native call (the open of a FIFO that nobody
# writes), holding the execution lock, is stepped in over: the devices never close.
. ../../../hosts/common/tests/wait_until.sh
dir=$(mktemp -d) || exit 1
trap 'rm -rf "$dir"' EXIT
mkfifo "$dir/fifo" || exit 1
cat >"$dir/loop.qo" <<'EOF'
(print 'before)
(unwind-protect (repeat nil) (print 'cleanup))
(print 'after)
EOF
loop="(print 'before) (unwind-protect (repeat nil) (print 'cleanup))"
# name, signal, the -e texts (one per line)
cases=(
  "top level" HUP "(print 'before)
(repeat nil)"
  "loaded file" TERM "(load \"$dir/loop.qo\") (print 'after)"
  "timer callback" HUP "(midi::set-timer-callback 0.01 (lambda (s) $loop))"
  "midi callback" INT "(defvar pad (midi::register-device nil))
(midi::set-chmsg-callback/0 pad (lambda (d c m a b) $loop))
(midi::open pad)
(midi::raise-chmsg pad 0 9 60 100)"
  "protect" TERM "(print 'before)
(repeat (protect (repeat nil)))
(print 'after)"
  "tail call" INT "(bind-function 'spin (lambda (n) (spin (+ n 1))))
(print 'before)
(spin 0)"
  "tagbody" HUP "(print 'before)
(tagbody top (go top))"
  "restart idiom" HUP "(bind-function 'main (lambda () (unwind-protect (repeat nil) (main))))
(print 'before)
(main)"
  "cleanup calls a loop" TERM "(bind-function 'spin (lambda () (repeat nil)))
(print 'before)
(unwind-protect (repeat nil) (spin))"
  "cleanup loops" INT "(print 'before)
(unwind-protect (repeat nil) (repeat nil) (print 'after))"
  "timer callback waits in a native call" HUP "(midi::set-timer-callback 0.01 (lambda (s) (print 'before) (make-file-stream \"$dir/fifo\" \"r\")))"
  "timer cleanup loops" HUP "(midi::set-timer-callback 0.01 (lambda (s) (print 'before) (unwind-protect (repeat nil) (repeat nil))))"
  "try final forms loop" TERM "(print 'before)
(try (repeat nil) nil (repeat nil))"
  "finalizer loops" INT "(define-class held :method __final__)
(define-member held __final__ (lambda (self) (repeat nil)))
(defvar h (make-instance 'held))
(print 'before)
(unwind-protect (repeat nil) (setq h nil))"
)
for ((i = 0; i < ${#cases[@]}; i += 3)); do
  name=${cases[i]} signal=${cases[i + 1]}
  args=()
  while IFS= read -r text; do args+=(-e "$text"); done <<<"${cases[i + 2]}"
  rm -f "$dir/out"
  env --default-signal=INT,TERM,HUP "$VESMOR_RUN" -L "$SCRIPT_LIB" --midi loopback "${args[@]}" \
    >"$dir/out" 2>&1 &
  p=$!
  wait_until 60 eval 'grep -qs before "$dir/out" || ! kill -0 $p 2>/dev/null' ||
    echo "$name: never printed"
  kill -"$signal" $p
  if ! wait_until 60 eval '! kill -0 $p 2>/dev/null'; then
    echo "$name: still running"
    kill -KILL $p
  fi
  wait $p
  echo "$name, $signal: status $?, $(tr '\n' ' ' <"$dir/out")"
done
