#!/usr/bin/env bash
# Runs a fault-injection build of vesmor-run on one script with one allocation failing, for each
# of the first 40 allocations and for 40 points spread over the rest of the run. No run may end
# on a signal or reach the sanitizer: each ends with status 0, or with status 1 after an
# "error: " line.
#   run_failing.sh HOST SCRIPT OPTION...
set -u
host=$1 script=$2
shift 2
tmp=$(mktemp -d) || exit 1
trap 'rm -rf "$tmp"' EXIT

FAIL_ALLOCATION=0 "$host" "$@" "$script" >/dev/null 2>"$tmp/err"
status=$?
total=$(sed -n 's/^allocations: //p' "$tmp/err")
if [[ $status != 0 || -z $total ]]; then
  echo "the run without a failure ended with status $status:"
  cat "$tmp/err"
  exit 1
fi

points=$(seq 1 40; for i in $(seq 1 40); do echo $((40 + (total - 40) * i / 40)); done)
failed=0
runs=0
for n in $(printf '%s\n' $points | sort -n -u); do
  FAIL_ALLOCATION=$n "$host" "$@" "$script" >/dev/null 2>"$tmp/err"
  status=$?
  runs=$((runs + 1))
  if grep -q -e 'Sanitizer' -e 'runtime error' "$tmp/err" ||
     ! { [[ $status == 0 ]] || { [[ $status == 1 ]] && grep -q '^error: ' "$tmp/err"; }; }; then
    echo "allocation $n of $total: status $status"
    cat "$tmp/err"
    failed=1
  fi
done
echo "$runs runs"
exit $failed
