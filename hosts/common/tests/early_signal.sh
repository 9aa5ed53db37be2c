#!/usr/bin/env bash
# A signal that comes before the host runs its first text (the standard library's, else the
# first -e text) ends the run as one during the script does: with status 128 + the signal, having
# run nothing and said nothing. The signal is made certain to come first: it is at its default
# (also where the test started with it ignored), blocked and pending when the host starts, which
# takes it then, before its first text, whatever its other threads do. It is pending for the
# process, which the host's signal thread could take too, though maybe only after the first text
# ran; or for the thread that starts the host, where no other thread can ever take it: a host
# that left it to its signal thread would run its texts and end with status 0. Each case runs
# `runs` times; each different status and output is printed once.
#   early_signal.sh HOST OPTION...
set -u
runs=10
host=$1
shift
for signal in INT TERM HUP; do
  for pending in process thread; do
    for ((i = 0; i < runs; i++)); do
      out=$(python3 -c 'import os, signal, sys, threading
number = getattr(signal, "SIG" + sys.argv[1])
signal.signal(number, signal.SIG_DFL)
signal.pthread_sigmask(signal.SIG_BLOCK, {number})
if sys.argv[2] == "process":
    os.kill(os.getpid(), number)
else:
    signal.pthread_kill(threading.get_ident(), number)
os.execvp(sys.argv[3], sys.argv[3:])' "$signal" "$pending" "$host" "$@" -e "(print 'ran)" </dev/null 2>&1)
      echo "$signal, pending for the $pending: status $?, said: $out"
    done | sort -u
  done
done
