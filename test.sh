#!/usr/bin/env bash
# Installs what is missing, then builds the release (build/) and sanitizer (build-asan/)
# configurations and runs every test in both. Exits non-zero if any build or test fails.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$root/tools/setup.sh"

install_packages
configure build
configure build-asan -DQO_SANITIZE=ON

export ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:check_initialization_order=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

status=0
for dir in build build-asan; do
  if cmake --build "$root/$dir"; then
    ctest --test-dir "$root/$dir" --output-on-failure -j2 --timeout 300 || status=1
  else
    status=1
  fi
done
exit $status
