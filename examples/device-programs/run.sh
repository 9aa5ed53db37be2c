#!/usr/bin/env bash
# run.sh VESMOR_RUN NAME: runs the example NAME.qo as a user runs it, with the device program
# in ECHO_DEVICE_DIR to talk to (vesmor/tests/with-echo-device starts it). The output must be
# NAME.out.
set -u
run=$1
name=$2
cd "$(dirname "$0")" || exit 1
out=$(mktemp) || exit 1
trap 'rm -f "$out"' EXIT
"$run" --vdev-dir "$ECHO_DEVICE_DIR" --midi loopback --wait 10 "$name.qo" >"$out"
status=$?
if ((status == 0)); then
  diff -u "$name.out" "$out"
  status=$?
fi
exit $status
