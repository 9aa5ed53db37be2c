# A file named relative to a working folder that is gone cannot be read.
cd "$(mktemp -d)" && rmdir "$PWD" && "$QO" --no-stdlib x.qo 2>&1
echo "status $?"
