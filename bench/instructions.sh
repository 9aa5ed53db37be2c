#!/bin/sh
# Counts the instructions qo executes for fib(25), the list workload and the
# closure workload under callgrind and prints the total of each: a figure
# that, unlike a time, does not depend on what else the machine is doing.
# Where the workload is also written for CLISP (bench/peers/NAME.lisp), it
# counts CLISP interpreting it too and prints the ratio qo / CLISP.
#   bench/instructions.sh [WORKLOAD]...
# The workloads default to fib, list and closures (bench/NAME.qo). QO names
# the interpreter (default build/bin/qo beside this folder); valgrind and
# clisp are installed with apt-get when missing.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
qo=${QO:-$here/../build/bin/qo}
[ -x "$qo" ] || { echo "$0: no interpreter at $qo (build first or set QO)" >&2; exit 2; }

. "$here/install.sh"
need_command valgrind valgrind
need_command clisp clisp

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Runs a program under callgrind and prints the instructions it executed.
# clisp starts its runtime as a child process: children are followed, each
# writes a file of its own, and the counts are summed.
count() {
  rm -f "$tmp"/out.*
  if ! valgrind --tool=callgrind --trace-children=yes --callgrind-out-file="$tmp/out.%p" \
      "$@" >"$tmp/stdout" 2>"$tmp/err"; then
    echo "$0: failed: $*" >&2
    cat "$tmp/err" >&2
    exit 1
  fi
  awk '($1 == "totals:" || $1 == "summary:") && !(FILENAME in done) { done[FILENAME] = 1; sum += $2 }
       END { printf "%.0f\n", sum }' "$tmp"/out.*
}

# 1234567 -> 1,234,567
grouped() { echo "$1" | sed -e ':a' -e 's/\([0-9]\)\([0-9]\{3\}\)\($\|,\)/\1,\2\3/' -e 'ta'; }

[ $# -gt 0 ] || set -- fib list closures
printf '%-10s %15s %15s %9s\n' workload qo clisp qo/clisp
for name in "$@"; do
  script=$here/$name.qo
  [ -f "$script" ] || { echo "$0: no workload $script" >&2; exit 2; }
  ours=$(count "$qo" --no-stdlib "$script")
  peer=$here/peers/$name.lisp
  if [ -f "$peer" ]; then
    theirs=$(count clisp "$peer")
    printf '%-10s %15s %15s %9s\n' "$name" "$(grouped "$ours")" "$(grouped "$theirs")" \
      "$(awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "%.3f", a / b }')"
  else
    printf '%-10s %15s %15s %9s\n' "$name" "$(grouped "$ours")" - -
  fi
done
