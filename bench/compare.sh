#!/bin/sh
# Runs each workload through qo and through the same program written for
# other interpreters (bench/peers/), side by side, and prints per workload and
# peer the median wall times, the median of the per-pair ratios qo / peer and
# the median peak resident memory of each side.
#   bench/compare.sh [PAIRS] [WORKLOAD]...
# PAIRS (at least 5, default 5) is the number of timed pairs per workload and
# peer, taken after one warm-up run of each program; the two sides of a pair
# run one right after the other, in alternating order. The workloads default
# to every one also written for the peers (bench/peers/NAME.lua); a peer
# without a program for a workload (the containers are written for Lua
# alone) is left out of that workload's rows and shown as "-". QO names
# the interpreter (default build/bin/qo beside this folder). The peers are
# Lua 5.4, Guile 3.0 as its plain interpreter (--no-auto-compile) and
# compiled (its default), and CLISP interpreting the source; missing ones
# are installed with apt-get. Every program prints its result, and the
# warm-up checks that all of them print the same.
set -eu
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

# Runs one program; appends "microseconds kilobytes" to the file $1 and
# leaves its output in $tmp/out.
run() {
  log=$1
  shift
  start=$(date +%s%N)
  if ! /usr/bin/time -f %M -o "$tmp/rss" "$@" <"/dev/null" >"$tmp/out" 2>"$tmp/err"; then
    echo "$0: failed: $*" >&2
    cat "$tmp/err" >&2
    exit 1
  fi
  end=$(date +%s%N)
  echo "$(( (end - start) / 1000 )) $(tail -n 1 "$tmp/rss")" >>"$log"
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

# Each sample: workload peer qo-us qo-kB peer-us peer-kB.
awk -v pairs="$pairs" -v peers="$(echo "$peers" | awk '{ printf "%s ", $1 }')" '
  function median(list,    n, a, i, j, t) {
    n = split(list, a, " ")
    for (i = 2; i <= n; i++)
      for (j = i; j > 1 && a[j - 1] + 0 > a[j] + 0; j--) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
    return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
  }
  {
    key = $1 " " $2
    if (!(key in qt)) keys[++nkeys] = key
    if (!($1 in seen)) { seen[$1] = 1; order[++nnames] = $1 }
    qt[key] = qt[key] " " $3; qm[key] = qm[key] " " $4
    pt[key] = pt[key] " " $5; pm[key] = pm[key] " " $6
    ratio[key] = ratio[key] " " $3 / $5
    allqt[$1] = allqt[$1] " " $3; allqm[$1] = allqm[$1] " " $4
  }
  END {
    printf "Medians of %d pairs per workload and peer, after a warm-up; times in\n", pairs
    printf "seconds of wall time, memory in MB of peak resident set.\n\n"
    printf "%-16s %-15s %7s %7s %8s %7s %7s\n", "workload", "peer", "qo s", "peer s", "qo/peer", "qo MB", "peer MB"
    for (k = 1; k <= nkeys; k++) {
      split(keys[k], w, " ")
      printf "%-16s %-15s %7.3f %7.3f %8.2f %7.1f %7.1f\n", w[1], w[2],
        median(qt[keys[k]]) / 1e6, median(pt[keys[k]]) / 1e6, median(ratio[keys[k]]),
        median(qm[keys[k]]) / 1024, median(pm[keys[k]]) / 1024
    }
    n = split(peers, p, " ")
    printf "\nqo / peer, the median of the per-pair ratios:\n"
    printf "%-16s %7s %7s", "workload", "qo s", "qo MB"
    for (i = 1; i <= n; i++) printf " %15s", p[i]
    printf "\n"
    for (j = 1; j <= nnames; j++) {
      name = order[j]
      printf "%-16s %7.3f %7.1f", name, median(allqt[name]) / 1e6, median(allqm[name]) / 1024
      for (i = 1; i <= n; i++)
        if ((name " " p[i]) in ratio) printf " %15.2f", median(ratio[name " " p[i]])
        else printf " %15s", "-"
      printf "\n"
    }
  }' "$tmp/samples"
