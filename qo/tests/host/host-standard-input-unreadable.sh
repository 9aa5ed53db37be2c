# Standard input that cannot be read is no empty script.
"$QO" --no-stdlib -e '(print 1)' - </ 2>&1
echo "status $?"
