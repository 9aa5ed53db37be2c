# with-jack-store: what its command writes on stderr loses exactly the lines of libjack's
# metadata store (store-lines.in holds them among near misses), and the command's status is kept.
../with-jack-store sh -c 'cat "$0" >&2; exit 3' store-lines.in 2>&1 >/dev/null
echo "status $?"
