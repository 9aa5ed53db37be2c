# (exit N) in a file that load reads, or in the standard library, ends the run at once with
# status N: neither the rest of that file, nor the rest of the form that loaded it, nor a later
# source runs.
tmp=$(mktemp -d) || exit 1
trap 'rm -rf "$tmp"' EXIT
printf "(print 'loaded)\n(exit 4)\n(print 'rest-of-file)\n" >"$tmp/ends.qo"
"$VESMOR_RUN" -L "$SCRIPT_LIB" --midi loopback \
  -e "(progn (load \"$tmp/ends.qo\") (print 'rest-of-form))" -e "(print 'not-reached)" 2>&1
echo "status $?"
printf "(print 'stdlib)\n(exit 5)\n(print 'rest-of-stdlib)\n" >"$tmp/stdlib.qo"
"$VESMOR_RUN" -L "$tmp" --midi loopback -e "(print 'not-reached)" 2>&1
echo "status $?"
