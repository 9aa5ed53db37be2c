(defun count-to (n)
  (let ((i 0) (sum 0))
    (loop
      (if (< i n)
          (progn (setq sum (+ sum i)) (setq i (+ i 1)))
          (return sum)))))
(format t "~D~%" (count-to 3000000))
