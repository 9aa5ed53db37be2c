# A default link folder that the runtime refuses (a symbolic link, or one writable by others)
# lists no device program, and the run says why once on standard error, however often it lists.
# (A folder named by --vdev-dir or VESMOR_VDEV_DIR is refused before the run instead.)
dir=$(mktemp -d) || exit 1
trap 'rm -rf "$dir"' EXIT
unset VESMOR_VDEV_DIR
mkdir -m 700 "$dir/real" "$dir/link" "$dir/open" "$dir/open/vesmor-vdev" &&
  chmod 777 "$dir/open/vesmor-vdev" && ln -s ../real "$dir/link/vesmor-vdev" || exit 1
for folder in link open; do
  XDG_RUNTIME_DIR=$dir/$folder "$VESMOR_RUN" -L "$SCRIPT_LIB" --midi loopback \
    -e '(print (midi::list-win-indevs)) (print (midi::list-win-outdevs))' 2>&1 |
    sed "s|$dir|DIR|g"
  echo "status ${PIPESTATUS[0]}"
done
