# (exit N) in a file that load reads ends the run at once, with status N: neither the rest of
# that file, nor the rest of the form that loaded it, nor a later source runs; also when the
# exit runs in an element that the reader evaluates (#(...)).
tmp=$(mktemp -d) || exit 1
trap 'rm -rf "$tmp"' EXIT
printf "(print 'loaded)\n(exit 4)\n(print 'rest-of-file)\n" >"$tmp/ends.qo"
printf "(load \"%s/ends.qo\")\n(print 'rest-of-outer-file)\n" "$tmp" >"$tmp/outer.qo"
"$QO" --no-stdlib -e "(progn (load \"$tmp/outer.qo\") (print 'rest-of-form))" \
  -e "(print 'not-reached)" 2>&1
echo "status $?"
printf "(print 'read)\n#((exit 5))\n(print 'rest-of-file)\n" >"$tmp/reads.qo"
"$QO" --no-stdlib -e "(progn (load \"$tmp/reads.qo\") (print 'rest-of-form))" 2>&1
echo "status $?"
