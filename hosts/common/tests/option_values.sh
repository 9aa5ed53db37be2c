#!/usr/bin/env bash
# A long option takes its value after "=" as well as in the next argument; one without a value
# refuses "="; an empty value is said as such; a value that is refused keeps no later --help from
# answering. vesmor-run refuses a --vdev-dir, or else a VESMOR_VDEV_DIR, that names no folder a
# listing can read, saying why, with the usage after an option. Each case prints the host's status,
# the first line of its output and the first line of its standard error ($tmp shown as TMP).
#   option_values.sh HOST OPTION...
set -u
host=$1
shift
options=("$@")
tmp=$(mktemp -d) || exit 1
trap 'chmod -f 700 "$tmp/shut"; rm -rf "$tmp"' EXIT
unset VESMOR_VDEV_DIR

# run ARG...: runs the host with its options and the ARGs, through the command `as` when set
# (its line begins with `label` then).
as=()
label=
run() {
  "${as[@]}" "$host" "${options[@]}" "$@" >"$tmp/out" 2>"$tmp/err"
  local status=$?
  echo "$label$*: status $status, out: $(head -n 1 "$tmp/out" | tr '\n' ' ')said: $(head -n 1 "$tmp/err")" |
    sed "s|$tmp|TMP|g"
}

run --bogus=1 -e '(print 1)'
run --help=1 -e '(print 1)'
case ${host##*/} in
  qo)
    run --no-stdlib=yes -e '(print 1)'
    ;;
  vesmor-run)
    run --wait=0 --midi=loopback -e '(print 1)'
    run --midi=loopback:in=300 -e '(print 1)'
    run --wait=soon -e '(print 1)'
    run --wait= -e '(print 1)'
    run --vdev-dir="$tmp" -e '(print 1)'
    run --vdev-dir="$tmp/missing" -e '(print 1)'
    run --vdev-dir "$tmp/missing" -e '(print 1)'
    run --vdev-dir= -e '(print 1)'
    run --vdev-dir "$tmp/missing" --help
    : >"$tmp/file"
    run --vdev-dir="$tmp/file" -e '(print 1)'
    mkdir -m 700 "$tmp/real" "$tmp/open" && chmod 777 "$tmp/open" && ln -s real "$tmp/link" &&
      ln -s loop "$tmp/loop" || exit 1
    run --vdev-dir="$tmp/link" -e '(print 1)'
    run --vdev-dir="$tmp/open" -e '(print 1)'
    run --vdev-dir="$tmp/loop/x" -e '(print 1)'
    for dir in missing link; do
      as=(env "VESMOR_VDEV_DIR=$tmp/$dir") label="VESMOR_VDEV_DIR=TMP/$dir "
      run -e '(print 1)'
    done
    as=(env "VESMOR_VDEV_DIR=$tmp/missing") label="VESMOR_VDEV_DIR=TMP/missing "
    run --vdev-dir="$tmp/real" -e '(print 1)'
    as=(env "VESMOR_VDEV_DIR=$tmp/real") label="VESMOR_VDEV_DIR=TMP/real "
    run -e '(print 1)'
    # Folders this user may not search or read. Root passes every mode through its capabilities,
    # so it asks without those (the folders' owner, it is then bound by their modes).
    label="as a user "
    as=()
    ((EUID == 0)) && as=(setpriv --bounding-set=-dac_override,-dac_read_search)
    mkdir -p "$tmp/shut/inner" "$tmp/blind" && chmod 000 "$tmp/shut" && chmod 300 "$tmp/blind" ||
      exit 1
    run --vdev-dir="$tmp/shut/inner" -e '(print 1)'
    run --vdev-dir="$tmp/blind" -e '(print 1)'
    as=() label=
    run -v=1 -e '(print 1)'
    ;;
esac
