# A failed opening traces the closing steps that discard it, after its input worker ended.
"$VESMOR_RUN" -L "$SCRIPT_LIB" -v --midi loopback:in=1,out=1 \
  -e '(midi::register-device 5) (midi::open 0)' 2>&1 |
  grep -e 'dev 0: ' -e '^error: ' | sed 's/^midi:[0-9]* - //'
