# After a SIGTERM the script's cleanup forms run for the evaluator's grace of a second, also while
# they wait in one native call that takes no step (here a read of a FIFO): qo ends once they have,
# with status 143, and does not cut them short. The cleanup writes a line to a file when it begins
# and one when it ends; the test sends the line it waits for half a second after it began, and
# waits for qo's end at most `limit` seconds.
limit=60
tmp=$(mktemp -d) || exit 1
trap 'rm -rf "$tmp"' EXIT
mkfifo "$tmp/fifo"

. "$(dirname "${BASH_SOURCE[0]}")/../../../hosts/common/tests/wait_until.sh"

script="(defvar in (make-file-stream \"$tmp/fifo\" \"r\"))
(io::close (make-file-stream \"$tmp/ready\" \"w\"))
(unwind-protect (repeat nil)
  (let ((f (make-file-stream \"$tmp/cleanup\" \"w\")))
    (io::puts' f \"cleanup-start\")
    (io::flush f)
    (io::gets' in)
    (io::puts' f \"cleanup-end\")
    (io::close f)))"

# Runs the script, sends SIGTERM, and says how it ended.
run() {
  local qo
  rm -f "$tmp/ready" "$tmp/cleanup"
  exec 4<>"$tmp/fifo"  # the holder: the FIFO opens at once, and a line to it never blocks
  env --default-signal=TERM "$QO" --no-stdlib -e "$script" >"$tmp/out" 2>&1 &
  qo=$!
  wait_until "$limit" test -e "$tmp/ready" || echo "qo never got ready"
  kill -TERM "$qo"
  wait_until "$limit" eval 'test -s "$tmp/cleanup" || ! kill -0 "$qo" 2>/dev/null'
  [[ -s $tmp/cleanup ]] || echo "the cleanup never began"
  sleep 0.5  # more than qo's 250 ms step-in, well within the second of grace
  echo line >&4
  if ! wait_until "$limit" eval '! kill -0 "$qo" 2>/dev/null'; then
    echo "qo did not end"
    kill -KILL "$qo"
  fi
  wait "$qo"
  local status=$?
  exec 4<&-
  echo "status $status, cleanup: $(tr '\n' ' ' 2>/dev/null <"$tmp/cleanup")$(cat "$tmp/out")"
}

run
