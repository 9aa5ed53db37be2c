; Guile strings do not grow: the appends go to a string port.
(define s
  (call-with-output-string
    (lambda (port)
      (do ((k 0 (+ k 1))) ((= k 20000)) (display "abc" port)))))
(display (string-length s))
(newline)
