#!/usr/bin/env bash
# Runs one script test of the folder DIR (as tools/run_script_test.sh does) with the
# process's address space limited to MB megabytes.
#   run_with_memory_limit.sh QO DIR NAME MB
set -u
qo=$1 dir=$2 name=$3 mb=$4
here=$(dirname "${BASH_SOURCE[0]}")
ulimit -v $((mb * 1024)) || exit 1
exec bash "$here/../../tools/run_script_test.sh" "$qo" "$dir" "$name" --no-stdlib
