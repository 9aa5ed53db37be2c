# A test's JACK server that could not start its threads (a busy machine short of them at that
# moment), and so ended, is started again: here the first jackd started says so and ends, and
# the command runs under the second.
dir=$(mktemp -d) || exit 1
trap 'rm -rf "$dir"' EXIT
real=$(command -v jackd) || exit 1
cat >"$dir/jackd" <<END
#!/usr/bin/env bash
if mkdir "$dir/failed" 2>/dev/null; then
  echo "Cannot start thread"
  exit 1
fi
exec "$real" "\$@"
END
chmod +x "$dir/jackd"
PATH=$dir:$PATH ../with-jackd started-again bash -c 'jack_wait -c -s "$JACK_DEFAULT_SERVER"'
echo "status $?"
[[ -d $dir/failed ]] && echo "the first server failed"
