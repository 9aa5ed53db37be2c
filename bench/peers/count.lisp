; Globals, as in the qo workload.
(defvar *i* 0)
(defvar *sum* 0)
(loop
  (if (< *i* 1000000)
      (progn (setq *sum* (+ *sum* *i*)) (setq *i* (+ *i* 1)))
      (return)))
(format t "~D~%" *sum*)
