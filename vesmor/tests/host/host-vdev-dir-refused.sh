# A link folder that the runtime refuses (a symbolic link, or one writable by others) lists no
# device program, and the run says why once on standard error, however often it lists.
dir=$(mktemp -d) || exit 1
trap 'rm -rf "$dir"' EXIT
mkdir -m 700 "$dir/real" "$dir/open" && chmod 777 "$dir/open" && ln -s real "$dir/link" || exit 1
for folder in link open; do
  "$VESMOR_RUN" -L "$SCRIPT_LIB" --midi loopback --vdev-dir "$dir/$folder" \
    -e '(print (midi::list-win-indevs)) (print (midi::list-win-outdevs))' 2>&1 |
    sed "s|$dir|DIR|g"
  echo "status ${PIPESTATUS[0]}"
done
