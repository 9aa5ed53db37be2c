#!/usr/bin/env bash
# A long option takes its value after "=" as well as in the next argument; one without a value
# refuses "="; a --vdev-dir that is not an existing folder is said, with the usage. Each case prints the
# host's status, its output and the first line of its standard error ($tmp shown as TMP).
#   option_values.sh HOST OPTION...
set -u
host=$1
shift
options=("$@")
tmp=$(mktemp -d) || exit 1
trap 'rm -rf "$tmp"' EXIT

# run ARG...: runs the host with its options and the ARGs.
run() {
  "$host" "${options[@]}" "$@" >"$tmp/out" 2>"$tmp/err"
  local status=$?
  echo "$*: status $status, out: $(tr '\n' ' ' <"$tmp/out")said: $(head -n 1 "$tmp/err")" |
    sed "s|$tmp|TMP|g"
}

run --bogus=1 -e '(print 1)'
case ${host##*/} in
  qo)
    run --no-stdlib=yes -e '(print 1)'
    ;;
  vesmor-run)
    run --wait=0 --midi=loopback -e '(print 1)'
    run --midi=loopback:in=300 -e '(print 1)'
    run --wait=soon -e '(print 1)'
    run --vdev-dir="$tmp" -e '(print 1)'
    run --vdev-dir="$tmp/missing" -e '(print 1)'
    run --vdev-dir "$tmp/missing" -e '(print 1)'
    : >"$tmp/file"
    run --vdev-dir="$tmp/file" -e '(print 1)'
    run -v=1 -e '(print 1)'
    ;;
esac
