; The appends go to a string that grows in place.
(defvar *s* (make-array 0 :element-type 'character :adjustable t :fill-pointer 0))
(dotimes (k 20000)
  (with-output-to-string (out *s*) (write-string "abc" out)))
(format t "~D~%" (length *s*))
