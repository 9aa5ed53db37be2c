#!/usr/bin/env bash
# host_help.sh HOST NAME: the host program HOST answers --help, even after other arguments, with
# its usage (named NAME) first, runs nothing, gives the status of each signal that ends it, and
# names documents that exist. Prints how many it names.
set -u
host=$1
name=$2
out=$("$host" -e '(print 1)' --help) || { echo "$name --help: status $?"; exit 1; }
[[ $out == "usage: $name "* ]] || { echo "$name --help does not begin with its usage"; exit 1; }
flat=$(tr -s ' \n' ' ' <<<"$out")
for status in "130 after SIGINT" "143 after SIGTERM" "129 after SIGHUP"; do
  [[ $flat == *"$status"* ]] || { echo "$name --help does not say $status"; exit 1; }
done
n=0
for file in $(grep -o '/[^ ;]*[.]md' <<<"$out"); do
  [[ -f $file ]] || { echo "$name --help names $file, which is missing"; exit 1; }
  n=$((n + 1))
done
echo "$n documents"
