#!/usr/bin/env bash
# run.sh VESMOR_RUN VDEV_FAKE NAME: runs the example NAME.qo as a user runs it, with the device
# program in ECHO_DEVICE_DIR to talk to (vesmor/tests/with-echo-device starts it). A second
# program, "vdevfake", is started in the same folder with the lowest handle, so that the listing
# names it first and the example must find its program by name. The output must be NAME.out.
set -u
run=$1
fake=$2
name=$3
cd "$(dirname "$0")" || exit 1
out=$(mktemp) && ready=$(mktemp) || exit 1
pid=
stop() {
  if [[ -n $pid ]]; then
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  fi
  rm -f "$out" "$ready"
}
trap stop EXIT
"$fake" --dir "$ECHO_DEVICE_DIR" --handle 1 >"$ready" &
pid=$!
for ((i = 0; i < 200; i++)); do
  grep -q ready "$ready" && break
  kill -0 "$pid" 2>/dev/null || { echo "run.sh: the second device program did not start" >&2; exit 1; }
  sleep 0.05
done
"$run" --vdev-dir "$ECHO_DEVICE_DIR" --midi loopback --wait 10 "$name.qo" >"$out"
status=$?
if ((status == 0)); then
  diff -u "$name.out" "$out"
  status=$?
fi
exit $status
