// How `qo` ends: by itself, at an exit, or at SIGINT, SIGTERM or SIGHUP (a closed terminal too).
// The first signal stops the script at its next step, as an exit does, and the run then ends on
// its own thread with status 128 + the signal. When no step comes (the script waits in a read or a
// long native call), no cleanup code running within the evaluator's grace, the signal thread ends
// the process itself, what the output holds written out; so does a further signal.
// Either way one of them owns the end: the other never touches the output again.
#ifndef QO_ENDING_H
#define QO_ENDING_H

class QoEvaluatorBase;

namespace ending {

// Takes SIGINT, SIGTERM and SIGHUP from now on (those not ignored at start).
void take_signals();

// Makes `evaluator` the one a signal stops while it lives; a signal that came before stops it now.
class stoppable_t {
 public:
  explicit stoppable_t(QoEvaluatorBase& evaluator);
  ~stoppable_t();
  stoppable_t(stoppable_t const&) = delete;
  stoppable_t& operator=(stoppable_t const&) = delete;
};

// The signal that asked the run to end; 0 while none has.
int signalled();

// The terminal that standard input reads hung up: the run ends as at the SIGHUP that the closed
// terminal sends, which may come before or after, and is one signal with it. False when SIGHUP was
// ignored at start: the input has then only ended.
bool take_hangup();

// The end of the run, which was to end with `status`, on the thread that runs it: standard output
// written out first, then the file streams, by exit. After a signal the status is 128 + the signal.
// When the signal thread owns the end already, waits for it to end the process.
[[noreturn]] void end_run(int status);

}  // namespace ending

#endif
