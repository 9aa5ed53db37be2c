// How a command-line host's run ends: by itself, at an exit, or at SIGINT, SIGTERM or SIGHUP (a
// closed terminal too). The first signal stops the script at its next step, as an exit does, and
// the run then ends on its own thread, the host's own end included (vesmor-run closes its
// devices), with status 128 + the signal. When no step comes (the script waits in a read or a
// long native call), no cleanup code running within the evaluator's grace, a thread of the host
// that watches its steps ends the process itself, what the output holds written out: after a
// quarter of a second, or at once when the script or the host waits in a read. A further signal
// does so at once, and cuts a write that the output takes nothing of for a second. A SIGHUP after
// a SIGHUP or after a hangup of the terminal is the same end, not a further signal: a closed
// terminal window sends two. Either way one of the two threads owns the end: the other never
// touches the output again.
#ifndef HOST_ENDING_H
#define HOST_ENDING_H

class QoEvaluatorBase;

namespace ending {

// Takes SIGINT, SIGTERM and SIGHUP from now on (those not ignored at start); one already pending
// is taken here, on the calling thread, before this returns. A file stream's read that meets the
// end of a terminal that hung up, when standard input's or output's terminal did, is taken as
// that hangup (take_hangup) before the read answers. `woken`, when given, is called at
// the first signal, once the script is asked to stop: the host wakes its own waits with it.
void take_signals(void (*woken)() = nullptr);

// Makes `evaluator` the one a signal stops (null: none); a signal that came before stops it now.
void set_stoppable(QoEvaluatorBase* evaluator);

// Makes `evaluator` the one a signal stops while it lives.
class stoppable_t {
 public:
  explicit stoppable_t(QoEvaluatorBase& evaluator) { set_stoppable(&evaluator); }
  ~stoppable_t() { set_stoppable(nullptr); }
  stoppable_t(stoppable_t const&) = delete;
  stoppable_t& operator=(stoppable_t const&) = delete;
};

// The signal that asked the run to end; 0 while none has.
int signalled();

// The terminal that standard input reads (or a file stream's) hung up: the run ends as at the
// SIGHUP that the closed terminal sends, which may come before or after, and is one signal with
// it; taken first, the script is asked to stop and watched as after a first signal. False when
// SIGHUP was ignored at start: the input has then only ended. Taken again, it asks nothing new.
bool take_hangup();

// Marks the host's own read of its forms while it lives: a signal that finds it ends the run at
// once, since no step can come and no script code waits to be cleaned up. When standard input is
// a terminal (`terminal`), SIGCONT meanwhile cuts the read short (EINTR): a background job's read
// of its terminal stops the process, and after the continue (`kill %1` sends SIGTERM, then
// SIGCONT) the read would start again and stop the whole process again, the signal thread with
// it, before that thread had acted on the SIGTERM.
class host_read_t {
 public:
  explicit host_read_t(bool terminal);
  ~host_read_t();
  // After a read that a continue cut short: returns once the signal thread has taken each signal
  // sent before the continue. The host then reads again only when signalled() is still 0, and
  // otherwise ends the run itself.
  void continued();
  host_read_t(host_read_t const&) = delete;
  host_read_t& operator=(host_read_t const&) = delete;

 private:
  const bool terminal;
};

// The run begins its end on the calling thread: the signal thread no longer steps in, and the
// host may take its time (close its devices). When the signal thread owns the end already, waits
// for it to end the process.
void begin_end();

// The end of the run, which was to end with `status`, on the thread that runs it (begin_end
// first): standard output written out, then the file streams, by exit. After a signal, or when
// standard input or output is a terminal that hung up, the status is 128 + the signal.
[[noreturn]] void end_run(int status);

}  // namespace ending

#endif
