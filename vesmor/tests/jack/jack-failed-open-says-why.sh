# An open of a port id past the end of the listing fails and says what the listing the open took
# held: the peer's one input and one output port.
. ./echo-peer.sh
f=$(mktemp)
for device in '3 nil' 'nil 1'; do
  starts "$f" -L "$SCRIPT_LIB" --midi jack -e "(midi::register-device $device) (midi::open 0)"
  ends $r "the open to fail and the run to end" "$f"
  cat "$f"
  echo "status $s"
done
rm -f "$f"
