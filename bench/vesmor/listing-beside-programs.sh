#!/usr/bin/env bash
# Times listings beside many device programs that never answer: COUNT vdev-fake programs
# (default 200), stopped with SIGSTOP once they published their titles, and one telmar on an X
# server of its own. vesmor-run lists 500 times, stamping each listing with (time*), and the
# script prints how often telmar was listed and the median, p99 and worst listing time.
# Run by hand, never as a test:  bench/vesmor/listing-beside-programs.sh [COUNT]
# BUILD names the build tree (default build/ beside this folder); needs Xvfb.
set -u
count=${1:-200}
bin=${BUILD:-$(cd "$(dirname "$0")/../.." && pwd)/build}/bin
dir=$(mktemp -d) || exit 1
pids=() xpid= tpid=
stop() {
  ((${#pids[@]})) && kill -CONT "${pids[@]}" 2>/dev/null && kill "${pids[@]}" 2>/dev/null
  [[ -n $tpid ]] && kill "$tpid" 2>/dev/null
  [[ -n $xpid ]] && kill "$xpid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$dir"
}
trap stop EXIT
for ((h = 1; h <= count; h++)); do
  "$bin/vdev-fake" --dir "$dir" --handle "$h" >/dev/null 2>&1 &
  pids+=($!)
done
display=:$((100 + RANDOM % 800))
Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xpid=$!
for ((i = 0; i < 100; i++)); do
  DISPLAY=$display xdpyinfo >/dev/null 2>&1 && break
  sleep 0.1
done
DISPLAY=$display XDG_DATA_HOME=$dir/home "$bin/telmar" --vdev-dir "$dir" >/dev/null 2>&1 &
tpid=$!
for ((i = 0; i < 300; i++)); do
  (($(find "$dir" -maxdepth 1 -name 'vdev-*.title' | wc -l) > count)) && break
  sleep 0.1
done
kill -STOP "${pids[@]}"
"$bin/vesmor-run" --vdev-dir "$dir" --midi loopback -e '
(defvar times nil) (defvar n 0) (defvar found 0)
(repeat (if [n >= 500] (return))
  (let ((t0 (time*)) (l (midi::list-win-indevs)))
    (setq times (cons [(time*) - t0] times))
    (if (equal? (car (car (last l))) "telmar") (setq found [found + 1])))
  (setq n [n + 1]))
(print found (length (midi::list-win-indevs)))
(repeat (if (not times) (return)) (print [(car times) * 1000]) (setq times (cdr times)))' \
  >"$dir/out"
read -r found listed <"$dir/out"
echo "programs listed: $listed; telmar listed in $found of 500 listings"
tail -n +2 "$dir/out" | sort -g | awk '{ a[NR] = $1 }
  END { printf "listing: median %.3f ms, p99 %.3f ms, worst %.3f ms\n", a[int((NR + 1) / 2)], a[int(NR * 0.99)], a[NR] }'
