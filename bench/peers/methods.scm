; A record and a function stand in for the class and its method.
(use-modules (srfi srfi-9))
(define-record-type counter
  (make-counter total)
  counter?
  (total counter-total set-counter-total!))
(define (counter-add! c amount)
  (set-counter-total! c (+ (counter-total c) amount)))
(define (add-up c n)
  (do ((i 0 (+ i 1))) ((= i n) (counter-total c)) (counter-add! c i)))
(display (add-up (make-counter 0) 500000))
(newline)
