# SIGINT, SIGTERM and SIGHUP end qo even inside an endless loop, with status 128 + the signal,
# and what it printed before is written out, to a file and to a pipe alike, and so is what it wrote
# to its own file streams (a log of 100 lines); output that cannot be written is said on standard
# error. Two signals sent at once keep the output too, in every run (40 of them), also while an 8 MB
# line goes to a reader that takes it slowly but steadily (64 KiB every 5 ms; 10 runs, the signals
# sent once it has taken some), whether print or a file stream on /dev/stdout writes it, and while
# a 256 KiB line goes to a reader slower than 64 KiB a second (16 KiB every 0.5 s); a write to such a
# stream that one signal meets goes out whole too. To a full pipe that nobody reads, the second one
# ends qo, from print or from a file stream. Each run makes a file once it is in the loop (or about
# to write the long line); the test waits for it, and for the end, at most `limit` seconds. A
# background job of a script starts with SIGINT ignored, and nohup with SIGHUP ignored, which qo
# keeps: env gives qo the default actions back.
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

# The reader of each slow target: the bytes it takes at a time, the seconds it waits after each,
# and the size of the long line (a power of 2) that qo writes to it.
declare -A block=([slow]=65536 [slower]=16384) pause=([slow]=0.005 [slower]=0.5)
declare -A doublings=([slow]=23 [slower]=18)

# whole_size TARGET: the size of "before" and of the long line, each with its line end.
whole_size() {
  echo $((7 + (1 << ${doublings[$1]}) + 1))
}

# taken_some: whether the slow reader has taken more of the long line than a pipe holds.
taken_some() {
  (($(stat -c %s "$tmp/out") > 7 + 65536))
}

# run SIGNALS TARGET [WRITER]: runs qo with its output to TARGET (file; pipe; full: /dev/full;
# stuck: a pipe that is full and that nobody reads; slow, slower: a pipe that a reader takes as
# `block` and `pause` say, to which qo writes a long line after the file) and sends it SIGNALS
# (one word, or two sent at once) once it is in the loop (slow, slower: once the reader has taken
# some of the line). WRITER (default princ) is what writes the long line, or "stream": io::puts'
# to a file stream on /dev/stdout, which also writes a line to the stuck pipe. Every run writes a
# log of 100 lines through a file stream, which it leaves open. Sets `status`, and `by_signal` to
# whether it is 130, 143 or 129; the output is in $tmp/out, standard error in $tmp/err, the log in
# $tmp/log.
run() {
  local signals=$1 target=$2 writer=${3:-princ} qo reader= signal
  rm -f "$tmp/looping" "$tmp/out" "$tmp/pipe" "$tmp/log"
  : >"$tmp/out"
  local long=() write=()
  [[ -n ${doublings[$target]} ]] && long=(-e "(defvar s (make-string \"x\"))
    (let ((i 0)) (repeat (if (eq? i ${doublings[$target]}) (return)) (str::cat s s) (setq i (1+ i))))")
  [[ $writer == stream ]] && write=(-e '(defvar out (make-file-stream "/dev/stdout" "w"))')
  local program=(--no-stdlib -e "(print 'before)" "${long[@]}" "${write[@]}"
    -e "(defvar log (make-file-stream \"$tmp/log\" \"w\"))
    (let ((i 0)) (repeat (if (eq? i 100) (return)) (io::puts' log \"a line of the log\") (setq i (1+ i))))"
    -e "(io::close (make-file-stream \"$tmp/looping\" \"w\"))")
  if [[ -n ${long[*]} ]]; then
    [[ $writer == stream ]] && program+=(-e "(io::puts' out s)") || program+=(-e '(princ s)')
  elif [[ $writer == stream ]]; then
    program+=(-e "(io::puts' out \"after\")")
  fi
  program+=(-e '(repeat nil)')
  local qo_run=(env --default-signal=INT,TERM,HUP "$QO" "${program[@]}")
  case $target in
    file) "${qo_run[@]}" >"$tmp/out" 2>"$tmp/err" & ;;
    full) "${qo_run[@]}" >/dev/full 2>"$tmp/err" & ;;
    pipe)
      mkfifo "$tmp/pipe"
      cat "$tmp/pipe" >"$tmp/out" &
      reader=$!
      "${qo_run[@]}" >"$tmp/pipe" 2>"$tmp/err" &
      ;;
    slow | slower)
      mkfifo "$tmp/pipe"
      python3 -c 'import os, sys, time
with open(sys.argv[1], "wb", buffering=0) as out:
    while block := os.read(0, int(sys.argv[2])):
        out.write(block)
        time.sleep(float(sys.argv[3]))' "$tmp/out" "${block[$target]}" "${pause[$target]}" \
        <"$tmp/pipe" &
      reader=$!
      "${qo_run[@]}" >"$tmp/pipe" 2>"$tmp/err" &
      ;;
    stuck)
      mkfifo "$tmp/pipe"
      exec 4<>"$tmp/pipe"
      dd if=/dev/zero of="$tmp/pipe" bs=1 count=1048576 oflag=nonblock 2>/dev/null
      "${qo_run[@]}" >"$tmp/pipe" 2>"$tmp/err" &
      ;;
  esac
  qo=$!
  if ! wait_until "$limit" test -e "$tmp/looping"; then
    echo "$signals, $target: qo never reached the loop"
    kill -KILL "$qo"
  fi
  if [[ -n ${long[*]} ]] && ! wait_until "$limit" taken_some; then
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

# whole SIGNALS TARGET WRITER RUNS: runs RUNS times with a slow TARGET and says in how many qo was
# ended by a signal with the long line whole.
whole() {
  local kept=0 i
  for ((i = 0; i < $4; i++)); do
    run "$1" "$2" "$3"
    [[ $by_signal == yes && $(stat -c %s "$tmp/out") == "$(whole_size "$2")" ]] && ((++kept))
  done
  echo "$1, $2 reader, $3: $kept of $4 runs ended by a signal with the long line whole"
}

for signal in INT TERM HUP; do
  for target in file pipe; do
    run $signal $target
    echo "$signal, $target: status $status, output: $(cat "$tmp/out")"
  done
  echo "$signal, log: $(grep -c '^a line of the log$' "$tmp/log") lines"
  run $signal full
  echo "$signal, full: status $status, said: $(cat "$tmp/err")"
done

kept=0
for ((i = 0; i < 40; i++)); do
  run "TERM INT" file
  [[ $by_signal == yes && $(cat "$tmp/out") == before ]] && ((++kept))
done
echo "TERM INT, file: $kept of 40 runs ended by a signal with the output kept"
whole "TERM INT" slow princ 10
whole "TERM INT" slow stream 5
whole TERM slow stream 5
whole "TERM INT" slower princ 1
for writer in princ stream; do
  run "TERM INT" stuck $writer
  echo "TERM INT, stuck, $writer: ended by a signal: $by_signal"
done
