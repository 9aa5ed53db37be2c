#!/usr/bin/env bash
# Tests the command line of run.sh: what it refuses, before installing or building anything,
# naming itself and listing its options; and that it hands its options and files to the
# runtime's host as they were given. QO_BUILD_DIR must name the (built) tree under test.
#   run_sh_test.sh RUN_SH
set -u
run_sh=$1
tree=${QO_BUILD_DIR:?QO_BUILD_DIR names the build tree under test}
tmp=$(mktemp -d) || exit 1
trap 'rm -rf "$tmp"' EXIT
failed=0

# check WHAT STATUS OUT ERR INPUT TREE ARG...: runs run.sh ARG... with INPUT on standard
# input and QO_BUILD_DIR=TREE, and compares its status and both outputs.
check() {
  local what=$1 status=$2 out=$3 err=$4 input=$5 dir=$6 actual
  shift 6
  printf '%s' "$input" | (cd "$tmp" && QO_BUILD_DIR=$dir exec "$run_sh" "$@") \
    >"$tmp/out" 2>"$tmp/err"
  actual=$?
  printf '%s' "$out" >"$tmp/out.expected"
  printf '%s' "$err" >"$tmp/err.expected"
  if ((actual != status)) || ! cmp -s "$tmp/out" "$tmp/out.expected" ||
    ! cmp -s "$tmp/err" "$tmp/err.expected"; then
    echo "$what: status $actual, expected $status"
    diff -u "$tmp/out.expected" "$tmp/out" | tail -n +3
    diff -u "$tmp/err.expected" "$tmp/err" | tail -n +3
    failed=1
  fi
}

# A command line refused or answered without a build must not reach the build: this tree
# cannot be made (a file stands in its way), and trying says so on standard error.
touch "$tmp/file"
unbuilt=$tmp/file/tree

help=$(cd "$tmp" && QO_BUILD_DIR=$unbuilt "$run_sh" --help)$'\n'
[[ $help == "usage: ./run.sh [OPTION]... FILE..."$'\n'* ]] || {
  echo "--help does not begin with run.sh's usage line"
  failed=1
}
for option in --midi --wait -v -e -I -L --vdev-dir --help; do
  grep -q -e "^  $option " <<<"$help" || {
    echo "--help does not list $option"
    failed=1
  }
done
check "--help after a file" 0 "$help" "" "" "$unbuilt" a.qo --help
check "--help after a refused value" 0 "$help" "" "" "$unbuilt" --wait soon a.qo --help

refused=(
  "nothing to run|"
  "nothing to run|-v -L lib --midi loopback"
  "unknown option -x|-x a.qo"
  "unknown option --verbose|a.qo --verbose"
  "unknown option --no-stdlib|--no-stdlib x.qo"
  "option --midi needs a value|a.qo --midi"
  "option -e needs a value|-e"
  "option --wait needs a number of seconds, not soon|a.qo --wait soon"
  "option --wait needs a number of seconds, not -1|--wait -1 a.qo"
  "option --wait needs a number of seconds, not soon|a.qo --wait=soon"
  "unknown option --verbose|--verbose=yes a.qo"
  "option --help takes no value|--help=1 a.qo"
  "option --wait needs a number of seconds|a.qo --wait="
  "option --vdev-dir needs a folder|a.qo --vdev-dir="
)
for case in "${refused[@]}"; do
  read -r -a args <<<"${case#*|}"
  check "${case#*|}" 2 "" "error: ${case%%|*}"$'\n'"$help" "" "$unbuilt" "${args[@]}"
done

printf '(defvar greeting "hello")\n' >"$tmp/lib.qo"
printf '(princ greeting "from a file")\n' >"$tmp/main.qo"
check "standard input" 0 $'42\n' "" '(print [6 * 7])' "$tree" -
check "options in order" 3 $'hello from a file\n"and -e"\n' "" "" "$tree" \
  -I "$tmp" -e '(load "lib.qo")' main.qo -e '(print "and -e") (exit 3)'
check "--midi" 2 "" $'error: unknown midi backend nowhere; valid settings: auto, jack, alsa, loopback[:in=N,out=M][,wire]\n' "" "$tree" --midi nowhere -e 1
check "--midi=" 2 "" $'error: unknown midi backend nowhere; valid settings: auto, jack, alsa, loopback[:in=N,out=M][,wire]\n' "" "$tree" --midi=nowhere -e 1

# What run.sh builds, which the README's examples then run from build/bin: a cmake put before
# the real one notes the targets of each build it is asked for.
mkdir "$tmp/shim" || exit 1
cat >"$tmp/shim/cmake" <<EOF
#!/usr/bin/env bash
[[ \$1 == --build ]] && printf '%s\\n' "\$@" >>"$tmp/built"
exec $(printf %q "$(command -v cmake)") "\$@"
EOF
chmod +x "$tmp/shim/cmake"
PATH=$tmp/shim:$PATH check "a run" 0 $'42\n' "" "" "$tree" -e '(print [6 * 7])'
for target in vesmor-run qo telmar; do
  grep -qx -e "$target" "$tmp/built" 2>/dev/null || {
    echo "run.sh does not build $target"
    failed=1
  }
done
exit $failed
