#!/usr/bin/env bash
# Runs each workload through qo and through the same program written for
# other interpreters (bench/peers/), side by side, and prints per workload and
# peer the CPU time (user + system) of each side as the median with its
# minimum and maximum, the ratio qo / peer of the two medians, the median wall
# times beside them, and the median peak resident memory of each side.
#   bench/compare.sh [PAIRS] [WORKLOAD]...
# PAIRS (at least 5, default 5) is the number of timed pairs per workload and
# peer, taken after one warm-up run of each program; the two sides of a pair
# run one right after the other, in alternating order, and every run is pinned
# to one core (BENCH_CORE, default the last online one), so that what else
# the machine does moves the wall times but hardly the CPU times, on which the
# ratios rest. The workloads default
# to every one also written for the peers (bench/peers/NAME.lua); a peer
# without a program for a workload (the containers are written for Lua
# alone) is left out of that workload's rows and shown as "-". QO names
# the interpreter (default build/bin/qo beside this folder). The peers are
# Lua 5.4, Guile 3.0 as its plain interpreter (--no-auto-compile) and
# compiled (its default), and CLISP interpreting the source; missing ones
# are installed with apt-get. Every program prints its result, and the
# warm-up checks that all of them print the same.
set -eu
TIMEFORMAT='%3U %3S %3R'
here=$(cd "$(dirname "$0")" && pwd)
qo=${QO:-$here/../build/bin/qo}
pairs=${1:-5}
case $pairs in
  ''|*[!0-9]*) echo "usage: $0 [PAIRS] [WORKLOAD]..." >&2; exit 2 ;;
esac
[ "$pairs" -ge 5 ] || { echo "$0: at least 5 pairs" >&2; exit 2; }
[ $# -gt 0 ] && shift
[ -x "$qo" ] || { echo "$0: no interpreter at $qo (build first or set QO)" >&2; exit 2; }

. "$here/install.sh"
need_command lua5.4 lua5.4
need_command guile guile-3.0
need_command clisp clisp
need_command /usr/bin/time time
need_command taskset util-linux
core=${BENCH_CORE:-$(($(getconf _NPROCESSORS_ONLN) - 1))}

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
unset GUILE_AUTO_COMPILE GUILE_LOAD_COMPILED_PATH

# name, file extension, command; none holds a blank. Guile keeps what it
# compiles under XDG_CACHE_HOME: the compiled runs get a cache of their own
# in $tmp, and the plain interpreter an empty one, so that it cannot pick up
# a compiled copy of the script.
peers="lua5.4 lua lua5.4
guile-interp scm env XDG_CACHE_HOME=$tmp/empty guile --no-auto-compile
guile-compiled scm env XDG_CACHE_HOME=$tmp/cache guile
clisp lisp clisp"

# Runs one program on the pinned core; appends "cpu-seconds wall-seconds
# kilobytes" to the file $1 and leaves its output in $tmp/out. bash's time
# gives user and system time in milliseconds (from the children's resource
# usage), /usr/bin/time the peak resident set.
run() {
  local log=$1 user system wall
  shift
  if ! { time taskset -c "$core" /usr/bin/time -f %M -o "$tmp/rss" "$@" <"/dev/null" \
    >"$tmp/out" 2>"$tmp/err"; } 2>"$tmp/times"; then
    echo "$0: failed: $*" >&2
    cat "$tmp/err" >&2
    exit 1
  fi
  read -r user system wall <"$tmp/times"
  echo "$(awk -v u="$user" -v s="$system" 'BEGIN { printf "%.3f", u + s }') $wall $(tail -n 1 "$tmp/rss")" >>"$log"
}

# The output with blanks made uniform: Lua separates values with tabs.
result() { awk '{ $1 = $1; print }' "$tmp/out"; }

if [ $# -eq 0 ]; then
  set -- $(for peer in "$here"/peers/*.lua; do basename "$peer" .lua; done)
fi

: >"$tmp/samples"
for name in "$@"; do
  script=$here/$name.qo
  [ -f "$script" ] || { echo "$0: no workload $script" >&2; exit 2; }
  run "$tmp/warm" "$qo" --no-stdlib "$script"
  expected=$(result)
  echo "$peers" | while read -r peer ext command; do
    source=$here/peers/$name.$ext
    [ -f "$source" ] || continue
    run "$tmp/warm" $command "$source"
    got=$(result)
    if [ "$got" != "$expected" ]; then
      echo "$0: $name: qo printed '$expected' but $peer printed '$got'" >&2
      exit 1
    fi
    pair=0
    while [ "$pair" -lt "$pairs" ]; do
      : >"$tmp/qo"
      : >"$tmp/peer"
      if [ $((pair % 2)) -eq 0 ]; then
        run "$tmp/qo" "$qo" --no-stdlib "$script"
        run "$tmp/peer" $command "$source"
      else
        run "$tmp/peer" $command "$source"
        run "$tmp/qo" "$qo" --no-stdlib "$script"
      fi
      echo "$name $peer $(cat "$tmp/qo" "$tmp/peer" | tr '\n' ' ')" >>"$tmp/samples"
      pair=$((pair + 1))
    done
  done
  echo "$name: done" >&2
done

# Each sample: workload peer qo-cpu qo-wall qo-kB peer-cpu peer-wall peer-kB.
awk -v pairs="$pairs" -v core="$core" -v peers="$(echo "$peers" | awk '{ printf "%s ", $1 }')" '
  function sorted(list, a,    n, i, j, t) {
    n = split(list, a, " ")
    for (i = 2; i <= n; i++)
      for (j = i; j > 1 && a[j - 1] + 0 > a[j] + 0; j--) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
    return n
  }
  function median(list,    n, a) {
    n = sorted(list, a)
    return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
  }
  function low(list,    a) { sorted(list, a); return a[1] }
  function high(list,    a) { return a[sorted(list, a)] }
  function spread(list) { return sprintf("%.3f %.3f-%.3f", median(list), low(list), high(list)) }
  {
    key = $1 " " $2
    if (!(key in qc)) keys[++nkeys] = key
    if (!($1 in seen)) { seen[$1] = 1; order[++nnames] = $1 }
    qc[key] = qc[key] " " $3; qw[key] = qw[key] " " $4; qm[key] = qm[key] " " $5
    pc[key] = pc[key] " " $6; pw[key] = pw[key] " " $7; pm[key] = pm[key] " " $8
    allqc[$1] = allqc[$1] " " $3; allqm[$1] = allqm[$1] " " $5
  }
  function ratio(key,    p) {
    p = median(pc[key])
    return p > 0 ? sprintf("%.2f", median(qc[key]) / p) : "-"
  }
  END {
    printf "%d interleaved pairs per workload and peer after a warm-up, each run on core %d.\n", pairs, core
    printf "CPU time (user + system) in seconds: median min-max; qo/peer is the ratio of the\n"
    printf "CPU medians. Wall: median seconds. MB: median peak resident set.\n\n"
    printf "%-16s %-15s %-19s %-19s %7s %7s %7s %6s %7s\n", "workload", "peer", "qo cpu s",
      "peer cpu s", "qo/peer", "qo wall", "peer wall", "qo MB", "peer MB"
    for (k = 1; k <= nkeys; k++) {
      split(keys[k], w, " ")
      printf "%-16s %-15s %-19s %-19s %7s %7.3f %9.3f %6.1f %7.1f\n", w[1], w[2],
        spread(qc[keys[k]]), spread(pc[keys[k]]), ratio(keys[k]),
        median(qw[keys[k]]), median(pw[keys[k]]), median(qm[keys[k]]) / 1024,
        median(pm[keys[k]]) / 1024
    }
    n = split(peers, p, " ")
    printf "\nqo / peer, the ratio of the CPU medians:\n"
    printf "%-16s %7s %7s", "workload", "qo cpu", "qo MB"
    for (i = 1; i <= n; i++) printf " %15s", p[i]
    printf "\n"
    for (j = 1; j <= nnames; j++) {
      name = order[j]
      printf "%-16s %7.3f %7.1f", name, median(allqc[name]), median(allqm[name]) / 1024
      for (i = 1; i <= n; i++)
        if ((name " " p[i]) in qc) printf " %15s", ratio(name " " p[i])
        else printf " %15s", "-"
      printf "\n"
    }
  }' "$tmp/samples"
