#!/bin/sh
# Runs every workload bench/*.qo through qo several times and prints the
# median wall time of each, one line per workload.
#   bench/run.sh [RUNS]      (default 5; QO names the interpreter,
#                             default build/bin/qo beside this folder)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
qo=${QO:-$here/../build/bin/qo}
runs=${1:-5}
case $runs in
  ''|*[!0-9]*|0) echo "usage: $0 [RUNS]" >&2; exit 2 ;;
esac
[ -x "$qo" ] || { echo "$0: no interpreter at $qo (build first or set QO)" >&2; exit 2; }

for script in "$here"/*.qo; do
  name=$(basename "$script" .qo)
  times=""
  i=0
  while [ "$i" -lt "$runs" ]; do
    start=$(date +%s%N)
    if ! "$qo" --no-stdlib "$script" >/dev/null; then
      echo "$0: $name failed" >&2
      exit 1
    fi
    end=$(date +%s%N)
    times="$times $(( (end - start) / 1000 ))"
    i=$((i + 1))
  done
  # The middle run of the sorted times (the lower middle for an even count).
  median=$(printf '%s\n' $times | sort -n | sed -n "$(( (runs + 1) / 2 ))p")
  printf '%-10s %8d.%03d ms\n' "$name" $((median / 1000)) $((median % 1000))
done
