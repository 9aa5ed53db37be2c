#!/usr/bin/env bash
# Installs what is missing, then builds the release (build/) and sanitizer (build-asan/)
# configurations and runs every test in both: each unit-test program (bin/*_tests) as one
# process, and every other test in a process of its own; the release tree also runs each unit
# test in a process of its own. Exits non-zero if any build or test fails.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$root/tools/setup.sh"

install_packages
configure build "${release_args[@]}"
configure build-asan -DQO_SANITIZE=ON

export ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:check_initialization_order=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

# CTest gives every test a process of its own; running each unit-test program
# (bin/*_tests) as one process as well finds the tests that leave state behind. The sanitizer
# tree runs its unit tests that way only: a sanitized program takes most of a second to start,
# which, once per unit test, would double the time of the whole run. The window programs
# (*_xvfb_tests) run on an X server of their own, as CTest runs each of their tests. The JACK
# programs (*_jack_tests) are left out: some of their tests stop or end their JACK server, which
# would leave the tests after them in that process with none; CTest gives each test its own.
single_process() {
  local dir=$root/$1 program name log launcher failed=0
  for program in "$dir"/bin/*_tests; do
    name=$(basename "$program")
    log=$dir/$name.log
    launcher=()
    case $name in
      *_jack_tests) continue ;;
      *_xvfb_tests) launcher=("$root/platform/toolkit/tests/with-xvfb") ;;
    esac
    echo "$name as one process ($1):"
    if "${launcher[@]}" "$program" >"$log" 2>&1; then
      grep -a -E '^\[ +(PASSED|SKIPPED) +\] [0-9]+ tests?' "$log" | sed 's/, listed below:$//'
    else
      tail -n 40 "$log"
      echo "$name failed as one process; its whole output is in $log"
      failed=1
    fi
  done
  return $failed
}

status=0
for dir in build build-asan; do
  exclude=()
  [[ $dir == build-asan ]] && exclude=(--label-exclude unit)
  if cmake --build "$root/$dir"; then
    ctest --test-dir "$root/$dir" --output-on-failure -j2 --timeout 300 "${exclude[@]}" || status=1
    single_process "$dir" || status=1
  else
    status=1
  fi
done
exit $status
