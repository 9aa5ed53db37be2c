#!/usr/bin/env bash
# expect_status.sh STATUS COMMAND [ARG]...: runs COMMAND with this script's streams. When COMMAND
# ends with STATUS this script ends with 0; when it ends with 77 (a test that skips itself), with
# 77; otherwise it writes "expect_status: exit status N, expected STATUS" on standard error and
# ends with 1. A test that CTest passes on its output alone (PASS_REGULAR_EXPRESSION, which
# makes CTest ignore the status) runs its command through this script and names that line as its
# failure (add_output_test in output_tests.cmake), so that a command which prints what was
# expected and then fails does not pass.
set -u
(($# >= 2)) || { echo "usage: expect_status.sh STATUS COMMAND [ARG]..." >&2; exit 2; }
expected=$1
shift
"$@"
status=$?
((status == expected)) && exit 0
((status == 77)) && exit 77
echo "expect_status: exit status $status, expected $expected" >&2
exit 1
