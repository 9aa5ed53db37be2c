#!/bin/sh
# Counts the instructions qo executes for fib(25), the list workload and the
# closure workload under callgrind and prints the total of each: a figure
# that, unlike a time, does not depend on what else the machine is doing.
#   bench/instructions.sh [WORKLOAD]...
# The workloads default to fib, list and closures (bench/NAME.qo). QO names
# the interpreter (default build/bin/qo beside this folder); valgrind is
# installed with apt-get when missing.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
qo=${QO:-$here/../build/bin/qo}
[ -x "$qo" ] || { echo "$0: no interpreter at $qo (build first or set QO)" >&2; exit 2; }

. "$here/install.sh"
need_command valgrind valgrind

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

[ $# -gt 0 ] || set -- fib list closures
for name in "$@"; do
  script=$here/$name.qo
  [ -f "$script" ] || { echo "$0: no workload $script" >&2; exit 2; }
  if ! valgrind --tool=callgrind --callgrind-out-file="$tmp/out" \
      "$qo" --no-stdlib "$script" >"$tmp/stdout" 2>"$tmp/err"; then
    echo "$0: $name failed" >&2
    cat "$tmp/err" >&2
    exit 1
  fi
  total=$(awk '$1 == "totals:" || $1 == "summary:" { print $2; exit }' "$tmp/out")
  printf '%-10s %15s instructions\n' "$name" \
    "$(echo "$total" | sed -e ':a' -e 's/\([0-9]\)\([0-9]\{3\}\)\($\|,\)/\1,\2\3/' -e 'ta')"
done
