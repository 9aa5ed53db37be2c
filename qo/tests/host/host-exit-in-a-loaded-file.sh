# (exit N) in a file that load reads ends the run, with status N, once the source that loaded the
# file has run: no later source runs.
tmp=$(mktemp -d) || exit 1
trap 'rm -rf "$tmp"' EXIT
printf "(print 'loaded)\n(exit 4)\n" >"$tmp/ends.qo"
"$QO" --no-stdlib -e "(load \"$tmp/ends.qo\")" -e "(print 'not-reached)" 2>&1
echo "status $?"
