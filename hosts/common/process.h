// What the command-line hosts do to their process: descriptors 0 to 2 at start, SIGINT, SIGTERM
// and SIGHUP, and standard output when a write of it fails and at the end.
#ifndef HOST_PROCESS_H
#define HOST_PROCESS_H

#include <signal.h>

namespace host {

// Takes each of descriptors 0, 1 and 2 that is closed, with a descriptor that every read and
// write refuses as a closed one does, and that closes on exec: a pipe, a socket or a file made
// later can then never stand in for a standard stream.
void keep_standard_descriptors();

// Blocks SIGINT, SIGTERM and SIGHUP in the calling thread, and so in every thread made after, and
// starts a thread that waits for them and calls `take` with each, one at a time, and with the set
// it waits for. One that is pending already (blocked at start, or sent before) is taken first, on
// the calling thread, before this returns: the run then knows of it before it does anything. A
// signal ignored at start stays ignored, neither blocked nor taken: a shell starts the background
// jobs of a script with SIGINT ignored, and nohup starts its command with SIGHUP ignored. With all
// three ignored no thread starts; without the thread (none could be made) the signals keep their
// own action. With the thread, SIGURG is blocked too and taken by it alone (settle_signals): the
// process's other code never sees a SIGURG.
void route_signals(void (*take)(int signal, sigset_t const& taken));

// Takes one of those signals that is pending now on the calling thread, as the thread would;
// whether there was one.
bool take_pending_signal();

// Returns once the signal thread has taken each of those signals sent before the call, and `take`
// has returned for it, or once `take` has called signals_settled meanwhile; at once when there is
// no such thread.
void settle_signals();

// Called by `take` once the run knows of the signal it was given, before it acts on it in a way
// that may never return (the end of the process under way): whoever waits in settle_signals then
// goes on.
void signals_settled();

// Says on standard error, once in the run, that standard output could not be written, when a
// write of it has failed: called after writes, so that a run that goes on for hours says it at
// the first failure, not at its end. A terminal that hung up is not said, unless SIGHUP was
// ignored at start: the run ends by that SIGHUP.
void say_if_output_failed();

// Whether `fd` is a terminal that hung up (it was closed).
bool hung_up_terminal(int fd);

// Counts `n` bytes as written to standard output; written() is the count so far, which grows
// while standard output takes what is written.
void count_written(unsigned long long n);
unsigned long long written();

// The end of a run that was to end with `status`: writes out standard output. When it could not
// be written, now or before, says so on standard error (unless said already) and answers
// USAGE_ERROR in place of OK; any other status stands. Answers the status.
int finish_output(int status);

}  // namespace host

#endif
