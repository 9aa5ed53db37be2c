# After a SIGTERM the script's cleanup forms run for the evaluator's grace of a second, also while
# they wait in one native call that takes no step (here a read of a FIFO), whether the signal
# comes before they begin or while they already wait: qo ends once they have, with status 143,
# and does not cut them short. A second signal during the grace ends qo with what it printed and
# what its streams hold written out.
# The cleanup tells the test through a FIFO when it begins; the test sends the line it waits for
# 0.3 s later. A round in which the test itself was held up so long that the line may have come
# after the grace says nothing and is run again. Each wait is at most `limit` seconds.
limit=60
tmp=$(mktemp -d) || exit 1
trap 'rm -rf "$tmp"' EXIT
mkfifo "$tmp/in" "$tmp/note"

. "$(dirname "${BASH_SOURCE[0]}")/../../../hosts/common/tests/wait_until.sh"

prelude="(defvar in (make-file-stream \"$tmp/in\" \"r\"))
(defvar note (make-file-stream \"$tmp/note\" \"w\"))
(defvar log (make-file-stream \"$tmp/log\" \"w\"))
(print 'printed)
(io::puts' log \"logged\")"
# Said inside the protected form, so that the signal comes there, not before the form begins.
ready="(io::puts' note \"ready\") (io::flush note)"
cleanup="(let ((f (make-file-stream \"$tmp/cleanup\" \"w\")))
    (io::puts' f \"cleanup-start\")
    (io::close f)
    (io::puts' note \"cleanup\")
    (io::flush note)
    (io::gets' in)
    (setq f (make-file-stream \"$tmp/cleanup\" \"a\"))
    (io::puts' f \"cleanup-end\")
    (io::close f))"

# round WHEN: runs the script, sends SIGTERM at WHEN (loop: while the script loops; waiting:
# once the cleanup waits; twice: in the loop, and again once the cleanup waits), sends the line
# 0.3 s after the cleanup began (not for twice), and prints how qo ended; status 2 when the test
# was held up too long to judge.
round() {
  local when=$1 qo form line sent status
  rm -f "$tmp/cleanup" "$tmp/log"
  exec 4<>"$tmp/in" 5<>"$tmp/note"  # held open by the test: no open or write blocks
  form="(unwind-protect (progn $ready (repeat nil)) $cleanup)"
  [[ $when == waiting ]] && form="(unwind-protect (progn $ready) $cleanup)"
  env --default-signal=TERM "$QO" --no-stdlib -e "$prelude" -e "$form" >"$tmp/out" 2>&1 &
  qo=$!
  read -r -t "$limit" -u 5 line || echo "$when: qo never got ready"
  [[ $when != waiting ]] && kill -TERM "$qo"
  read -r -t "$limit" -u 5 line || echo "$when: the cleanup never began"
  local began=${EPOCHREALTIME/./}
  if [[ $when == twice ]]; then
    kill -TERM "$qo"
  else
    [[ $when == waiting ]] && kill -TERM "$qo"
    # More than qo's 250 ms step-in, well within the second of grace; a read that times out
    # waits without starting a process, which a loaded machine may hold up.
    read -r -t 0.3 -u 5 line
    echo line >&4
    sent=${EPOCHREALTIME/./}
  fi
  if ! wait_until "$limit" eval '! kill -0 "$qo" 2>/dev/null'; then
    echo "$when: qo did not end"
    kill -KILL "$qo"
  fi
  wait "$qo"
  status=$?
  exec 4<&- 5<&-
  [[ -n $sent ]] && ((sent - began > 700000)) && return 2
  echo "$when: status $status, cleanup: $(tr '\n' ' ' 2>/dev/null <"$tmp/cleanup")out: $(tr '\n' ' ' <"$tmp/out")log: $(cat "$tmp/log")"
}

for when in loop waiting twice; do
  for ((try = 0; try < 10; try++)); do
    round "$when" && break
  done
  ((try < 10)) || echo "$when: the test was held up in every round"
done
