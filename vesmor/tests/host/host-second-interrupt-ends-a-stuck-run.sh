# A script stuck in an endless form still ends on a second SIGINT, with status 130. The signals
# are sent once the host has printed, so they find it taking them. A background job of a script
# starts with SIGINT ignored, which the host keeps: env gives it the default back.
f=$(mktemp)
env --default-signal=INT "$VESMOR_RUN" -L "$SCRIPT_LIB" -e '(print 1)' -e '(repeat 1)' >"$f" &
p=$!
until grep -q 1 "$f"; do sleep 0.1; done
kill -INT $p
sleep 0.5
kill -INT $p
wait $p
s=$?
rm -f "$f"
echo "status $s"
