# VESMOR_MIDI=jack naming no server ends the run as --midi jack does, before any script, with
# status 2; libjack's own complaints never reach standard error. libjack opens its metadata store
# even when no server answers: the run keeps apart from other tests' servers (with-jack-store).
[[ -n ${WITH_JACK_STORE_APPLIED-} ]] || exec ../with-jack-store bash "$0"
VESMOR_MIDI=jack JACK_DEFAULT_SERVER=vesmor-no-such-server "$VESMOR_RUN" -L "$SCRIPT_LIB" -v \
  -e '(print 1)' 2>&1
echo "status $?"
