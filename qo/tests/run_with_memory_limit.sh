#!/usr/bin/env bash
# Runs one script test of the folder DIR (as run_script_test.sh does) with the
# process's memory limited to MB megabytes: by the address-space limit, or,
# in a sanitizer build, whose shadow memory needs far more address space, by
# the sanitizer's own limit on resident memory, past which allocations fail.
#   run_with_memory_limit.sh QO DIR NAME MB SANITIZED
set -u
qo=$1 dir=$2 name=$3 mb=$4 sanitized=$5
here=$(dirname "${BASH_SOURCE[0]}")
if [[ $sanitized == 1 ]]; then
  export ASAN_OPTIONS=${ASAN_OPTIONS:-}${ASAN_OPTIONS:+:}allocator_may_return_null=1:soft_rss_limit_mb=$mb
else
  ulimit -v $((mb * 1024)) || exit 1
fi
exec bash "$here/run_script_test.sh" "$qo" "$dir" "$name"
