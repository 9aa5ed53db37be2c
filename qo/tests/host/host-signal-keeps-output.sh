# SIGINT, SIGTERM and SIGHUP end qo even inside an endless loop, with status 128 + the signal,
# and what it printed before is written out, to a file and to a pipe alike; output that cannot be
# written is said on standard error. Two signals sent at once keep the output too, in every run
# (40 of them), also while an 8 MB line goes to a reader that takes it slowly but steadily (64 KiB
# every 5 ms; 10 runs, the signals sent once it has taken some); to a full pipe that nobody reads,
# the second one ends qo. Each run makes a file once it is in the loop (or about to write the long
# line); the test waits for it, and for the end, at most `limit` seconds. A background job of a
# script starts with SIGINT ignored, which qo keeps: env gives qo the default back.
limit=120
tmp=$(mktemp -d) || exit 1
trap 'rm -rf "$tmp"' EXIT

# wait_until SECONDS COMMAND...: true once COMMAND succeeds, false when the time is up first.
wait_until() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    ((SECONDS < deadline)) || return 1
    sleep 0.05
  done
}

# The size of "before" and of the 8 MB line, each with its line end.
whole_size=$((7 + 8388608 + 1))

# taken_some: whether the slow reader has taken more of the long line than a pipe holds.
taken_some() {
  (($(stat -c %s "$tmp/out") > 7 + 65536))
}

# run SIGNALS TARGET: runs qo with its output to TARGET (file; pipe; full: /dev/full; stuck: a
# pipe that is full and that nobody reads; slow: a pipe read 64 KiB every 5 ms, to which qo
# writes an 8 MB line after the file) and sends it SIGNALS (one word, or two sent at once) once it
# is in the loop (slow: once the reader has taken some of the line). Sets `status`, and
# `by_signal` to whether it is 130, 143 or 129; the output is in $tmp/out, standard error in
# $tmp/err.
run() {
  local signals=$1 target=$2 qo reader= signal
  rm -f "$tmp/looping" "$tmp/out" "$tmp/pipe"
  : >"$tmp/out"
  local long=()
  [[ $target == slow ]] && long=(-e "(defvar s (make-string \"x\"))
    (let ((i 0)) (repeat (if (eq? i 23) (return)) (str::cat s s) (setq i (1+ i))))")
  local program=(--no-stdlib -e "(print 'before)" "${long[@]}"
    -e "(io::close (make-file-stream \"$tmp/looping\" \"w\"))")
  [[ $target == slow ]] && program+=(-e '(princ s)')
  program+=(-e '(repeat nil)')
  case $target in
    file) env --default-signal=INT "$QO" "${program[@]}" >"$tmp/out" 2>"$tmp/err" & ;;
    full) env --default-signal=INT "$QO" "${program[@]}" >/dev/full 2>"$tmp/err" & ;;
    pipe)
      mkfifo "$tmp/pipe"
      cat "$tmp/pipe" >"$tmp/out" &
      reader=$!
      env --default-signal=INT "$QO" "${program[@]}" >"$tmp/pipe" 2>"$tmp/err" &
      ;;
    slow)
      mkfifo "$tmp/pipe"
      python3 -c 'import os, sys, time
with open(sys.argv[1], "wb", buffering=0) as out:
    while block := os.read(0, 65536):
        out.write(block)
        time.sleep(0.005)' "$tmp/out" <"$tmp/pipe" &
      reader=$!
      env --default-signal=INT "$QO" "${program[@]}" >"$tmp/pipe" 2>"$tmp/err" &
      ;;
    stuck)
      mkfifo "$tmp/pipe"
      exec 4<>"$tmp/pipe"
      dd if=/dev/zero of="$tmp/pipe" bs=1 count=1048576 oflag=nonblock 2>/dev/null
      env --default-signal=INT "$QO" "${program[@]}" >"$tmp/pipe" 2>"$tmp/err" &
      ;;
  esac
  qo=$!
  if ! wait_until "$limit" test -e "$tmp/looping"; then
    echo "$signals, $target: qo never reached the loop"
    kill -KILL "$qo"
  fi
  if [[ $target == slow ]] && ! wait_until "$limit" taken_some; then
    echo "$signals, $target: the reader never took the long line"
  fi
  for signal in $signals; do kill -"$signal" "$qo" 2>/dev/null; done  # the first may end it
  if ! wait_until "$limit" eval '! kill -0 "$qo" 2>/dev/null'; then
    echo "$signals, $target: qo did not end"
    kill -KILL "$qo"
  fi
  wait "$qo"
  status=$?
  [[ -n $reader ]] && wait "$reader"
  [[ $target == stuck ]] && exec 4<&-
  by_signal=no
  [[ $status == 130 || $status == 143 || $status == 129 ]] && by_signal=yes
}

for signal in INT TERM HUP; do
  for target in file pipe; do
    run $signal $target
    echo "$signal, $target: status $status, output: $(cat "$tmp/out")"
  done
  run $signal full
  echo "$signal, full: status $status, said: $(cat "$tmp/err")"
done

kept=0
for ((i = 0; i < 40; i++)); do
  run "TERM INT" file
  [[ $by_signal == yes && $(cat "$tmp/out") == before ]] && ((++kept))
done
echo "TERM INT, file: $kept of 40 runs ended by a signal with the output kept"
kept=0
for ((i = 0; i < 10; i++)); do
  run "TERM INT" slow
  [[ $by_signal == yes && $(stat -c %s "$tmp/out") == "$whole_size" ]] && ((++kept))
done
echo "TERM INT, slow reader: $kept of 10 runs ended by a signal with the long line whole"
run "TERM INT" stuck
echo "TERM INT, stuck: ended by a signal: $by_signal"
