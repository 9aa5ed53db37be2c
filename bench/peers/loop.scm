; The locals are assigned, as in the qo workload.
(define (count-to n)
  (let ((i 0) (sum 0))
    (let loop ()
      (if (< i n)
          (begin (set! sum (+ sum i)) (set! i (+ i 1)) (loop))
          sum))))
(display (count-to 3000000))
(newline)
