#!/usr/bin/env bash
# What sending long system exclusive messages to a device program costs the sender: 200 messages
# of 64 KiB from vesmor-run to a vdev-fake that keeps up, with each BUILD tree given (default
# build/ beside this folder), RUNS times (default 3) alternating between the trees. Prints per run
# the sender's sendto, ioctl and getsockopt calls (strace -c) and its user and system CPU seconds.
# Run by hand, never as a test:  bench/link/sysex-sends.sh [-r RUNS] [BUILD...]
set -u
runs=3
while getopts r: o; do
  case $o in
    r) runs=$OPTARG ;;
    *) echo "usage: $0 [-r RUNS] [BUILD...]" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
here=$(cd "$(dirname "$0")/../.." && pwd)
(($#)) || set -- "$here/build"
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
cat >"$work/sysex.qo" <<'QO'
(midi::list-win-outdevs)
(defvar dv (midi::register-device nil 1000000))
(midi::open dv)
(defvar msg (cons 247 nil))
(let ((i 0)) (repeat (if (>= i 65533) (return)) (setq msg (cons 65 msg)) (setq i (+ i 1))))
(setq msg (cons 240 msg))
(let ((i 0)) (repeat (if (>= i 200) (return)) (midi::send-sysex dv msg) (setq i (+ i 1))))
(midi::close dv)
QO
for ((r = 0; r < runs; r++)); do
  for build in "$@"; do
    dir=$work/link
    rm -rf "$dir" && mkdir -m 700 "$dir"
    "$build/bin/vdev-fake" --dir "$dir" --handle 1 --title VESMORVIRTUALMIDIDEVICE:04fake04fake >"$work/ready" 2>/dev/null &
    fake=$!
    until grep -qs ready "$work/ready"; do sleep 0.05; done
    run=("$build/bin/vesmor-run" -L "$here/scripts" --vdev-dir "$dir" --midi loopback "$work/sysex.qo")
    strace -f -c -e trace=sendto,ioctl,getsockopt -o "$work/strace" "${run[@]}" >/dev/null 2>&1
    /usr/bin/time -f "%U %S" -o "$work/time" "${run[@]}" >/dev/null 2>&1
    kill "$fake"; wait "$fake" 2>/dev/null
    calls=$(awk '$NF ~ /^(sendto|ioctl|getsockopt)$/ { printf " %s %s", $NF, $4 }' "$work/strace")
    read -r user system <"$work/time"
    echo "$build:$calls; user $user s, system $system s"
  done
done
