#!/usr/bin/env bash
# Runs one script test of the folder DIR through a host program and compares what
# it gives with what the test expects (scripts/README.md tells the format).
#   run_script_test.sh HOST DIR NAME OPTIONS
# OPTIONS: the host options put before NAME.qo when there is no NAME.args,
# separated by blanks (qo: --no-stdlib; vesmor-run: -L and a folder with an empty stdlib.qo).
set -u
host=$1
dir=$2
name=$3
options=$4

cd "$dir" || exit 1
here=$(pwd -P)
tmp=$(mktemp -d) || exit 1
trap 'rm -rf "$tmp"' EXIT

# The text of a file, or empty when it is missing, with @DIR@ replaced.
expand() {
  local text=
  [[ -f $1 ]] && IFS= read -r -d '' text <"$1"
  printf '%s' "${text//@DIR@/$here}"
}

if [[ -f $name.args ]]; then
  mapfile -t args <"$name.args"
  args=("${args[@]//@DIR@/$here}")
  mkdir "$tmp/folder" || exit 1
  args=("${args[@]//@TMP@/$tmp/folder}")
else
  read -r -a args <<<"$options"
  args+=("$name.qo")
fi
workdir=$here
if [[ -f $name.cwd ]]; then
  workdir=$here/$(expand "$name.cwd" | tr -d '\n')
fi

input=/dev/null
[[ -f $name.in ]] && input=$here/$name.in
(cd "$workdir" && exec "$host" "${args[@]}") >"$tmp/out" 2>"$tmp/err" <"$input"
status=$?

expand "$name.out" >"$tmp/out.expected"
expand "$name.err" >"$tmp/err.expected"
expected_status=$(expand "$name.status" | tr -d '[:space:]')

failed=0
for stream in out err; do
  if ! cmp -s "$tmp/$stream.expected" "$tmp/$stream"; then
    echo "std$stream differs (--- expected, +++ actual):"
    diff -u "$tmp/$stream.expected" "$tmp/$stream" | tail -n +3
    failed=1
  fi
done
if [[ $status != "${expected_status:-0}" ]]; then
  echo "exit status $status, expected ${expected_status:-0}"
  failed=1
fi
if ((failed)); then
  printf 'in %s: %s' "$workdir" "${host##*/}"
  printf ' %q' "${args[@]}"
  echo
fi
exit $failed
