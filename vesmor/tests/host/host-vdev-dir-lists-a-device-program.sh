# A device program in a process of its own (with-echo-device) is listed from the folder
# VESMOR_VDEV_DIR names, and from the one --vdev-dir names over it.
[[ -n ${ECHO_DEVICE_DIR-} ]] || exec ../with-echo-device "$VDEV_FAKE" bash "$0"
VESMOR_VDEV_DIR=$ECHO_DEVICE_DIR "$VESMOR_RUN" -L "$SCRIPT_LIB" --midi loopback \
  -e '(print (midi::list-win-outdevs))'
echo "status $?"
VESMOR_VDEV_DIR=$ECHO_DEVICE_DIR/none "$VESMOR_RUN" -L "$SCRIPT_LIB" --vdev-dir "$ECHO_DEVICE_DIR" \
  --midi loopback -e '(print (midi::list-win-indevs))'
echo "status $?"
