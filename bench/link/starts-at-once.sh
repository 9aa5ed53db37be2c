#!/usr/bin/env bash
# Times COUNT link servers (default 32) started at once, as threads of one process and as
# processes of their own, into a folder where ended programs left DEAD sockets (default none),
# with the link library of each BUILD tree given (default build/ beside
# this folder), RUNS times (default 5) alternating between the trees; prints each tree's times
# in ms, sorted, with their median. The program is link_starts_bench of the build tree beside
# this folder (`cmake --build build --target link_starts_bench`).
# Run by hand, never as a test:  bench/link/starts-at-once.sh [-n COUNT] [-r RUNS] [-d DEAD] [BUILD...]
# The starts beside a stream of others: `LD_LIBRARY_PATH=BUILD/lib link_starts_bench --beside`.
set -u
count=32 runs=5 dead=()
while getopts n:r:d: o; do
  case $o in
    n) count=$OPTARG ;;
    r) runs=$OPTARG ;;
    d) dead=(--dead "$OPTARG") ;;
    *) echo "usage: $0 [-n COUNT] [-r RUNS] [-d DEAD] [BUILD...]" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
here=$(cd "$(dirname "$0")/../.." && pwd)
bench=$here/build/bin/link_starts_bench
(($#)) || set -- "$here/build"
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT

for ((r = 0; r < runs; r++)); do
  for mode in threads processes; do
    for ((b = 1; b <= $#; b++)); do
      flag=; [[ $mode == processes ]] && flag=--processes
      LD_LIBRARY_PATH=${!b}/lib "$bench" $flag "${dead[@]}" "$count" >>"$work/$mode.$b" || echo "failed run: ${!b} $mode" >&2
    done
  done
done
for mode in threads processes; do
  for ((b = 1; b <= $#; b++)); do
    sort -g "$work/$mode.$b" | awk -v b="${!b}" -v m="$mode" '{ a[NR] = $1; s = s " " $0 }
      END { printf "%-10s %s: median %s ms; runs:%s\n", m, b, a[int((NR + 1) / 2)], s }'
  done
done
