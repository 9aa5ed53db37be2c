# (exit N) in a file that load reads ends the run at once, with status N: neither the rest of
# that file, nor the rest of the form that loaded it, nor a later source runs.
tmp=$(mktemp -d) || exit 1
trap 'rm -rf "$tmp"' EXIT
printf "(print 'loaded)\n(exit 4)\n(print 'rest-of-file)\n" >"$tmp/ends.qo"
printf "(load \"%s/ends.qo\")\n(print 'rest-of-outer-file)\n" "$tmp" >"$tmp/outer.qo"
"$QO" --no-stdlib -e "(progn (load \"$tmp/outer.qo\") (print 'rest-of-form))" \
  -e "(print 'not-reached)" 2>&1
echo "status $?"
