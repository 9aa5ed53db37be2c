#!/usr/bin/env bash
# run.sh VESMOR_RUN VDEV_FAKE NAME: runs the example NAME.qo as a user runs it, with a device
# program of its own to talk to: a vdev-fake named "echo", which sends back whatever it
# receives, listening in a folder of its own. The output must be NAME.out.
set -u
run=$1
fake=$2
name=$3
cd "$(dirname "$0")" || exit 1
dir=$(mktemp -d) && out=$(mktemp) && ready=$(mktemp) || exit 1
"$fake" --dir "$dir" --title VESMORVIRTUALMIDIDEVICE:04echo04echo --echo >"$ready" &
pid=$!
trap 'kill "$pid" 2>/dev/null; wait "$pid"; rm -rf "$dir" "$out" "$ready"' EXIT
for ((i = 0; i < 200; i++)); do
  grep -q ready "$ready" && break
  sleep 0.05
done
"$run" --vdev-dir "$dir" --midi loopback --wait 10 "$name.qo" >"$out"
status=$?
if ((status == 0)); then
  diff -u "$name.out" "$out"
  status=$?
fi
exit $status
