#!/usr/bin/env bash
# Runs qo scripts: the files in order, in one interpreter with the standard
# library, as `qo FILE...` does ("-" is standard input). Installs what is
# missing and builds the library and the qo host first (not the tests); the
# build says nothing when nothing changed.
set -euo pipefail
usage() {
  echo "usage: ./run.sh FILE..." >&2
  exit 2
}
(($#)) || usage
for arg; do
  [[ $arg != -?* ]] || usage
done
root=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$root/tools/setup.sh"

# Set-up talks on stderr: stdout belongs to the scripts.
{
  install_packages
  configure build
  build_quietly build qo
} >&2
exec "$root/build/bin/qo" "$@"
