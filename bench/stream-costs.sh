#!/usr/bin/env bash
# What standard output and the file streams cost, side by side for builds of qo and libqowin:
# each BUILD folder (a build tree of this project, holding bin/qo, bin/qo_put_line_bench and
# lib/libqowin.so) in turn, alternating, every run pinned to one core (BENCH_CORE, default the
# last online one). Each build runs only its own programs with its own library: a program built
# against one tree's headers may lay objects out otherwise than another tree's library. The builds
# must have been configured alike (build type, compiler, flags, sanitizers), so that the figures
# differ by the sources alone; the script refuses them otherwise. Prints per workload and build
# the median CPU time (user + system, milliseconds) of RUNS runs (default 7), and the write calls
# of one run:
#   put_line: a one-thread embedder's 500,000 put_line of 60 bytes to a file
#             (bin/qo_put_line_bench, the benches target);
#   princ-file, princ-pipe: 4,000 princ of 32 KiB to a file, and to a pipe that cat empties.
#   bench/stream-costs.sh [-n RUNS] BUILD...
set -eu
runs=7
if [[ ${1:-} == -n ]]; then runs=$2; shift 2; fi
(($# > 0)) || { echo "usage: $0 [-n RUNS] BUILD..." >&2; exit 2; }
core=${BENCH_CORE:-$(($(nproc) - 1))}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# configured BUILD: how BUILD was configured, a line per setting that changes the code built.
configured() {
  grep -E '^(CMAKE_BUILD_TYPE|CMAKE_CXX_COMPILER|CMAKE_CXX_FLAGS[A-Z_]*|QO_SANITIZE)(:[A-Z]+)?=' \
    "$1/CMakeCache.txt" | sort
}
for build; do
  for file in CMakeCache.txt bin/qo bin/qo_put_line_bench lib/libqowin.so; do
    [[ -e $build/$file ]] || { echo "$0: $build has no $file" >&2; exit 2; }
  done
  if [[ $(configured "$build") != $(configured "$1") ]]; then
    echo "$0: $build and $1 were configured differently:" >&2
    diff <(configured "$1") <(configured "$build") >&2 || true
    exit 2
  fi
done
princ=(--no-stdlib -e '(defvar s (make-string "x"))'
  -e '(let ((i 0)) (repeat (if (eq? i 15) (return)) (str::cat s s) (setq i (1+ i))))'
  -e '(let ((i 0)) (repeat (if (eq? i 4000) (return)) (princ s) (setq i (1+ i))))')

# cpu COMMAND...: the CPU time of COMMAND, in milliseconds, its output to $tmp/out.
cpu() {
  /usr/bin/time -f '%U %S' -o "$tmp/time" taskset -c "$core" "$@" >"$tmp/out"
  awk '{ printf "%d\n", ($1 + $2) * 1000 }' "$tmp/time"
}

# workload NAME BUILD: runs NAME once with BUILD, and prints its CPU time.
workload() {
  case $1 in
    put_line) cpu env LD_LIBRARY_PATH="$2/lib" "$2/bin/qo_put_line_bench" "$tmp/lines" ;;
    princ-file) cpu "$2/bin/qo" "${princ[@]}" ;;
    princ-pipe)
      /usr/bin/time -f '%U %S' -o "$tmp/time" taskset -c "$core" "$2/bin/qo" "${princ[@]}" | cat >/dev/null
      awk '{ printf "%d\n", ($1 + $2) * 1000 }' "$tmp/time"
      ;;
  esac
}

# writes NAME BUILD: the write calls of one run of NAME with BUILD.
writes() {
  local run
  case $1 in
    put_line) run=(env LD_LIBRARY_PATH="$2/lib" "$2/bin/qo_put_line_bench" "$tmp/lines") ;;
    *) run=("$2/bin/qo" "${princ[@]}") ;;
  esac
  if [[ $1 == princ-pipe ]]; then
    strace -f -c -e trace=write -o "$tmp/strace" "${run[@]}" | cat >/dev/null
  else
    strace -f -c -e trace=write -o "$tmp/strace" "${run[@]}" >"$tmp/out"
  fi
  awk '$NF == "write" { print $4 }' "$tmp/strace"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

for name in put_line princ-file princ-pipe; do
  for ((b = 1; b <= $#; b++)); do : >"$tmp/$b.times"; done
  for ((i = 0; i < runs; i++)); do
    for ((b = 1; b <= $#; b++)); do workload "$name" "${!b}" >>"$tmp/$b.times"; done
  done
  for ((b = 1; b <= $#; b++)); do
    printf '%-10s %-28s %6s ms  %6s writes\n' "$name" "${!b}" "$(median <"$tmp/$b.times")" \
      "$(writes "$name" "${!b}")"
  done
done
