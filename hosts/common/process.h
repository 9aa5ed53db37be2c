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
// it waits for; a signal blocked at start is taken as well. A signal ignored at start stays
// ignored, neither blocked nor taken: a shell starts the background jobs of a script with SIGINT
// ignored, and nohup starts its command with SIGHUP ignored. With all three ignored no thread
// starts; without the thread (none could be made) the signals keep their own action.
void route_signals(void (*take)(int signal, sigset_t const& taken));

// Says on standard error, once in the run, that standard output could not be written, when a
// write of it has failed: called after writes, so that a run that goes on for hours says it at
// the first failure, not at its end.
void say_if_output_failed();

// The end of a run that was to end with `status`: writes out standard output. When it could not
// be written, now or before, says so on standard error (unless said already) and answers
// USAGE_ERROR in place of OK; any other status stands. Answers the status.
int finish_output(int status);

}  // namespace host

#endif
