#!/usr/bin/env bash
# run_gtest_under.sh WRAPPER [ARG]... -- PROGRAM [ARG]...: runs a GoogleTest PROGRAM under a
# WRAPPER that gives it a server of its own (with-xvfb, with-jackd); the CTest launcher of the
# window and JACK tests. A listing of the tests (--gtest_list_tests) runs PROGRAM alone, so that
# finding them needs no server. An ARG of WRAPPER that is @TEST@ becomes the name of the test
# that --gtest_filter=Suite.Name picks: Name, with any "/" of a parameterised test as "-".
set -u
wrapper=()
while (($#)) && [[ $1 != -- ]]; do
  wrapper+=("$1")
  shift
done
(($# >= 2)) || { echo "usage: run_gtest_under.sh WRAPPER [ARG]... -- PROGRAM [ARG]..." >&2; exit 2; }
shift
name=
for arg in "$@"; do
  [[ $arg == --gtest_list_tests ]] && exec "$@"
  [[ $arg == --gtest_filter=* ]] && name=${arg##*.} && name=${name//\//-}
done
exec "${wrapper[@]//@TEST@/$name}" "$@"
