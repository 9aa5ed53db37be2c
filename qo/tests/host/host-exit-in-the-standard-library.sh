# (exit N) in the standard library, or in a file that it loads, ends the run at once with
# status N: neither the rest of the library nor any source runs.
tmp=$(mktemp -d) || exit 1
trap 'rm -rf "$tmp"' EXIT
printf "(print 'stdlib)\n(exit 5)\n(print 'rest-of-stdlib)\n" >"$tmp/stdlib.qo"
"$QO" -I "$tmp" -e "(print 'not-reached)" 2>&1
echo "status $?"
mkdir "$tmp/nested"
printf "(print 'loaded)\n(exit 6)\n(print 'rest-of-file)\n" >"$tmp/nested/ends.qo"
printf "(load \"./ends.qo\")\n(print 'rest-of-stdlib)\n" >"$tmp/nested/stdlib.qo"
"$QO" -I "$tmp/nested" -e "(print 'not-reached)" 2>&1
echo "status $?"
