#!/usr/bin/env bash
# without-program.sh VESMOR_RUN NAME: runs the example NAME.qo as a user runs it, with a link
# folder of its own where no device program runs. The example must say which program it needs
# and end by itself with status 1; its output must be NAME.without-program.out. A run still
# going after 60 s is stopped and fails.
set -u
run=$1
name=$2
cd "$(dirname "$0")" || exit 1
dir=$(mktemp -d) && out=$(mktemp) || exit 1
trap 'rm -rf "$dir" "$out"' EXIT
timeout 60 "$run" --vdev-dir "$dir" --midi loopback "$name.qo" >"$out"
status=$?
if ((status == 124)); then
  echo "$name.qo did not end without its device program"
  exit 1
fi
diff -u "$name.without-program.out" "$out" || exit 1
if ((status != 1)); then
  echo "$name.qo ended with status $status without its device program, expected 1"
  exit 1
fi
