# --midi naming no backend ends the run before any script with status 2.
# libjack opens its metadata store even when no server answers: the run keeps apart from other
# tests' servers (with-jack-store).
[[ -n ${WITH_JACK_STORE_APPLIED-} ]] || exec ../with-jack-store bash "$0"
JACK_DEFAULT_SERVER=vesmor-no-such-server "$VESMOR_RUN" -L "$SCRIPT_LIB" --midi bogus -e '(print 1)' 2>&1
echo "status $?"
