# A SIGTERM that comes as a script ends by itself leaves every file stream it left open written out
# once: 200 lines to each of 20 streams; each file holds whole lines, never more than were written,
# and all of them when the run ended by itself (status 0). The signal comes at a time spread over
# the run's own length, in each of `runs` runs; each waits for the end at most `limit` seconds.
limit=60
runs=100
tmp=$(mktemp -d) || exit 1
trap 'rm -rf "$tmp"' EXIT
export LC_ALL=C
line="a line of 23 bytes long"
whole=
for ((i = 0; i < 200; i++)); do whole+="$line"$'\n'; done
program="(let ((i 0)) (repeat (if (eq? i 200) (return))"
opening=
for ((n = 0; n < 20; n++)); do
  opening+="(defvar s$n (make-file-stream \"$tmp/s$n\" \"w\")) "
  program+=" (io::puts' s$n \"$line\")"
done
program+=" (setq i (1+ i))))"
qo_run=(env --default-signal=TERM "$QO" --no-stdlib -e "$opening" -e "$program")

# The run's own length, in microseconds: the longest of three.
length=0
for ((i = 0; i < 3; i++)); do
  start=$EPOCHREALTIME
  "${qo_run[@]}"
  took=$(((${EPOCHREALTIME/./} - ${start/./})))
  ((took > length)) && length=$took
done

ended_by_itself=0 signalled=0 faults=0
for ((i = 0; i < runs; i++)); do
  rm -f "$tmp"/s*
  # The job is forked without the EXIT trap: bash runs it at a signal that comes before the
  # exec, which the job can be sent at once, and the files of the run would go.
  trap - EXIT
  "${qo_run[@]}" &
  qo=$!
  trap 'rm -rf "$tmp"' EXIT
  delay=$((RANDOM * 2 * length / 32768))
  sleep "$((delay / 1000000)).$(printf %06d $((delay % 1000000)))"
  kill -TERM "$qo" 2>/dev/null
  deadline=$((SECONDS + limit))
  while kill -0 "$qo" 2>/dev/null && ((SECONDS < deadline)); do sleep 0.01; done
  kill -KILL "$qo" 2>/dev/null
  wait "$qo"
  status=$?
  case $status in
    0) ((++ended_by_itself)) ;;
    143) ((++signalled)) ;;
    *) echo "run $i: status $status" ;;
  esac
  for ((n = 0; n < 20; n++)); do
    file="$tmp/s$n"
    [[ -e $file ]] || continue
    held=
    IFS= read -r -d '' held <"$file"
    # Whole lines, each once: the start of what the script wrote, and all of it after its own end.
    if ((${#held} % 24)) || [[ $whole != "$held"* ]] || ((status == 0 && ${#held} != ${#whole})); then
      ((++faults))
      echo "run $i, status $status: stream $n holds ${#held} bytes"
    fi
  done
done
((ended_by_itself + signalled == runs)) && echo "every run ended by itself or by the signal"
echo "streams not written out once and whole: $faults"
