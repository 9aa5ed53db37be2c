#!/usr/bin/env bash
# Runs qo scripts in the MIDI runtime: installs what is missing, builds the library, the
# runtime and its host vesmor-run (and the interpreter's host qo and the device program telmar,
# not the tests; the build says nothing when nothing changed), then runs build/bin/vesmor-run
# with the options and files given. A bad command line is refused before anything is installed
# or built.
# QO_BUILD_DIR names the build tree to use instead of build/ (the tests give theirs).
set -euo pipefail

usage() {
  cat <<'EOF'
usage: ./run.sh [OPTION]... FILE...
Builds what it needs, then runs qo scripts in the MIDI runtime: the -e texts and the FILEs
in the order given, stopping at the first form that fails. A form that fails in a file that
load or require reads is reported, and the rest of that file runs on. The FILE "-" is
standard input.
  --midi SETTING  the MIDI backend: auto (the default: JACK, else ALSA, else no ports),
                  jack, alsa or loopback[:in=N,out=M][,wire]
  --wait SECONDS  wait at most this long, after the scripts, for pending work
  -v              trace start-up and calls
  -e TEXT         run TEXT as a script
  -I DIR          search DIR too for the files that load and require name
  -L DIR          the runtime's script folder, which holds stdlib.qo
  --vdev-dir DIR  the folder where device programs listen
  --help          print this help and run nothing
A value may also follow its option after "=": --midi=jack.
The exit status is the runtime's (build/bin/vesmor-run --help tells it).
EOF
}

usage_error() {
  echo "error: $1" >&2
  usage >&2
  exit 2
}

# The same scan as vesmor-run's, so that what it would refuse is refused here, naming run.sh: a
# value is judged only once the scan is done, so a --help after a refused one still answers.
sources=0
refused=
for ((i = 1; i <= $#; ++i)); do
  arg=${!i}
  case $arg in
  --help)
    usage
    exit 0
    ;;
  -v) ;;
  -e | -I | -L | --midi | --wait | --vdev-dir | --midi=* | --wait=* | --vdev-dir=*)
    if [[ $arg == --*=* ]]; then
      value=${arg#*=}
      arg=${arg%%=*}
    else
      ((i < $#)) || usage_error "option $arg needs a value"
      ((++i))
      value=${!i}
    fi
    if [[ -n $refused ]]; then
      :
    elif [[ $arg == --wait && -z $value ]]; then
      refused="option --wait needs a number of seconds"
    elif [[ $arg == --wait && ! $value =~ ^([0-9]+\.?[0-9]*|\.[0-9]+)([eE][-+]?[0-9]+)?$ ]]; then
      refused="option --wait needs a number of seconds, not $value"
    elif [[ $arg == --vdev-dir && -z $value ]]; then
      refused="option --vdev-dir needs a folder"
    fi
    [[ $arg != -e ]] || ((++sources))
    ;;
  --help=*) usage_error "option --help takes no value" ;;
  --*=*) usage_error "unknown option ${arg%%=*}" ;;
  -?*) usage_error "unknown option $arg" ;;
  *) ((++sources)) ;;
  esac
done
[[ -z $refused ]] || usage_error "$refused"
((sources)) || usage_error "nothing to run"

root=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=${QO_BUILD_DIR:-$root/build}
[[ $build == /* ]] || build=$PWD/$build
. "$root/tools/setup.sh"

# Set-up talks on stderr: stdout belongs to the scripts.
{
  install_packages
  configure "$build" "${release_args[@]}"
  build_quietly "$build" vesmor-run qo telmar
} >&2
exec "$build/bin/vesmor-run" "$@"
