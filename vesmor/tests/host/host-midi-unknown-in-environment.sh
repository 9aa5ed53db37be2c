# VESMOR_MIDI must name a backend too, like --midi.
VESMOR_MIDI=bogus "$VESMOR_RUN" -L "$SCRIPT_LIB" -e '(print 1)' 2>&1
echo "status $?"
