# A run that reads its forms from standard input, held open, ends on the first SIGTERM or SIGINT
# while it waits for the next form: statuses 143 and 130, with what the form printed kept. A form
# that the signal cut off (a list, a string, a name) is dropped, neither run nor reported. The
# signal is sent once the form has printed; the run must end within 15 seconds. A background job
# of a script starts with SIGINT ignored, which the host keeps: env gives it the default back.
dir=$(mktemp -d) || exit 1
trap 'rm -rf "$dir"' EXIT
for s in TERM INT; do
  for cut in '' '(print' '"cut' 'cut-name'; do
    mkfifo "$dir/in"
    env --default-signal=INT "$VESMOR_RUN" -L "$SCRIPT_LIB" - <"$dir/in" >"$dir/out" 2>&1 &
    p=$!
    exec 3>"$dir/in"
    printf "(print 'ran)\n%s" "$cut" >&3
    # The job makes its output file once the FIFO opens, which may be after this first looks.
    for ((i = 0; i < 300; i++)); do
      grep -qs ran "$dir/out" && break
      sleep 0.1
    done
    kill -$s $p
    for ((i = 0; i < 150; i++)); do
      kill -0 $p 2>/dev/null || break
      sleep 0.1
    done
    if kill -0 $p 2>/dev/null; then
      echo "$s: still running"
      kill -KILL $p
    fi
    wait $p
    echo "$s${cut:+, $cut cut off}: $? $(tr '\n' ' ' <"$dir/out")"
    exec 3>&-
    rm -f "$dir/in" "$dir/out"
  done
done
