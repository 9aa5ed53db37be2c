# One SIGINT, SIGTERM or SIGHUP ends qo while its script waits to read a line through a file stream
# on standard input, a pipe or a FIFO that nobody writes, with status 128 + the signal and what it
# printed before; so while it waits for its forms on standard input (the file -). In an endless
# loop the script stops at its next step, and its cleanup forms run before qo ends. Two signals
# sent at once end a script stuck writing to a full FIFO that nobody reads, with all it printed
# before written out. Each run makes a file once it is about to read (or write); the test waits
# for it, and for the end, at most `limit` seconds.
limit=60
tmp=$(mktemp -d) || exit 1
trap 'rm -rf "$tmp"' EXIT
mkfifo "$tmp/fifo"

. "$(dirname "${BASH_SOURCE[0]}")/../../../hosts/common/tests/wait_until.sh"

# run SIGNALS SOURCE QO-ARGUMENTS...: runs qo with the arguments, standard input from SOURCE (pipe:
# a pipe nobody writes; fifo: a FIFO that a holder keeps open and does not write), standard output
# to $tmp/out; sends SIGNALS (one word, or two sent at once) once $tmp/ready exists, and says how
# it ended.
run() {
  local signals=$1 source=$2 qo signal writer=
  shift 2
  rm -f "$tmp/ready"
  exec 4<>"$tmp/fifo"  # the holder: the FIFO stays open for writing, and nothing comes
  local qo_run=(env --default-signal=INT,TERM,HUP "$QO" --no-stdlib "$@")
  case $source in
    pipe)
      exec 6< <(exec sleep "$limit")
      writer=$!
      "${qo_run[@]}" <&6 >"$tmp/out" 2>"$tmp/err" &
      exec 6<&-
      ;;
    fifo) "${qo_run[@]}" <"$tmp/fifo" >"$tmp/out" 2>"$tmp/err" & ;;
  esac
  qo=$!
  wait_until "$limit" test -e "$tmp/ready" || echo "$signals, $source: qo never got ready"
  for signal in $signals; do kill -"$signal" "$qo" 2>/dev/null; done
  if ! wait_until "$limit" eval '! kill -0 "$qo" 2>/dev/null'; then
    echo "$signals, $source: qo did not end"
    kill -KILL "$qo"
  fi
  wait "$qo"
  local status=$?
  exec 4<&-
  [[ -n $writer ]] && kill "$writer"
  echo "$signals, $source: status $status, output: $(tr '\n' ' ' <"$tmp/out")$(cat "$tmp/err")"
}

ready="(io::close (make-file-stream \"$tmp/ready\" \"w\"))"
read_line=(-e "(print 'before)" -e '(defvar in (make-file-stream "/dev/stdin" "r"))' -e "$ready"
  -e "(io::gets' in)" -e "(print 'after)")
for signal in INT TERM HUP; do
  for source in pipe fifo; do
    run $signal $source "${read_line[@]}"
  done
done
run TERM pipe -e "(print 'before)" -e "$ready" -
run TERM fifo -e "(print 'before)" -e "$ready" -
run INT pipe -e "$ready" -e "(unwind-protect (repeat nil) (print 'cleanup))"

# The stuck FIFO: full, kept open by a holder that never reads it. Two different signals, since
# two of one kind pending at once are one; SIGINT first, since of two pending at once the lower
# number is taken first, and the status is the second signal's.
exec 5<>"$tmp/fifo"
dd if=/dev/zero of="$tmp/fifo" bs=1 count=1048576 oflag=nonblock 2>/dev/null
run "INT TERM" pipe -e "(let ((i 0)) (repeat (if (eq? i 5) (return)) (print i) (setq i (1+ i))))" \
  -e "(defvar stuck (make-file-stream \"$tmp/fifo\" \"w\"))" -e "$ready" \
  -e "(repeat (io::puts' stuck \"a line that no one reads\"))"
exec 5<&-
