# A script stuck in a built-in that never returns (it opens a FIFO that nobody writes) still ends
# on a second SIGINT, with status 130: the first stops scripts at their next step, which never
# comes. The signals are sent once the host has printed, so they find it taking them, and again
# until it ends: two sent at once may arrive as one. Each wait is at most 60 seconds. A background
# job of a script starts with SIGINT ignored, which the host keeps: env gives it the default back.
. ../../../hosts/common/tests/wait_until.sh
dir=$(mktemp -d) || exit 1
trap 'rm -rf "$dir"' EXIT
mkfifo "$dir/fifo"
env --default-signal=INT "$VESMOR_RUN" -L "$SCRIPT_LIB" -e '(print 1)' \
  -e "(make-file-stream \"$dir/fifo\" \"r\")" >"$dir/out" &
p=$!
wait_until 60 grep -qs 1 "$dir/out" || echo "never printed"
kill -INT $p
wait_until 60 eval 'kill -INT $p 2>/dev/null; sleep 0.1; ! kill -0 $p 2>/dev/null' ||
  { echo "still running"; kill -KILL $p; }
wait $p
echo "status $?"
