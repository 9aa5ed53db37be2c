# princ writes a string of 256 MB whole under an address-space limit of about 680 MB: its text is
# written from where it stands, never copied into a line first. A qo that cannot start under the
# limit (a sanitizer build reserves terabytes of address space) skips the test.
ulimit -v 700000 || exit 1
"$QO" --no-stdlib -e 1 >/dev/null 2>&1 || exit 77
double="(let ((i 0)) (repeat (if (eq? i 28) (return)) (str::cat s s) (setq i (1+ i))))"
"$QO" --no-stdlib -e "(defvar s (make-string \"x\")) $double" -e '(princ s)' 2>&1 | wc -c
echo "status ${PIPESTATUS[0]}"
