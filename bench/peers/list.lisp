(defun random-list (n)
  (let ((seed 1) (items nil))
    (loop
      (if (> n 0)
          (progn
            (setq seed (mod (+ (* seed 75) 74) 65537))
            (setq items (cons seed items))
            (setq n (- n 1)))
          (return items)))))
(defun sum-list (items)
  (let ((sum 0))
    (loop
      (if (null items) (return sum))
      (setq sum (+ sum (car items)))
      (setq items (cdr items)))))
(defvar *doubled*
  (mapcar (lambda (x) (* x 2)) (reverse (sort (random-list 200000) #'<))))
(format t "~D ~D~%" (car *doubled*) (sum-list *doubled*))
