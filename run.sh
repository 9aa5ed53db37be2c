#!/usr/bin/env bash
# Builds the release configuration, then runs the qo host on the given script and arguments.
set -euo pipefail
if (($# == 0)); then
  echo "usage: ./run.sh FILE [ARG]..." >&2
  exit 2
fi
root=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$root/tools/setup.sh"

# Set-up talks on stderr: stdout belongs to the script.
{
  install_packages
  configure build
  cmake --build "$root/build"
} >&2

qo=$root/build/bin/qo
if [[ ! -x $qo ]]; then
  echo "run.sh: the qo host is not built yet" >&2
  exit 2
fi
exec "$qo" "$@"
