; A structure and a function stand in for the class and its method.
(defstruct counter (total 0))
(defun counter-add (c amount)
  (setf (counter-total c) (+ (counter-total c) amount)))
(defun add-up (c n)
  (dotimes (i n (counter-total c)) (counter-add c i)))
(format t "~D~%" (add-up (make-counter) 500000))
