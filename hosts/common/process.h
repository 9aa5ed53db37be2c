// What the command-line hosts do to their process: descriptors 0 to 2 at start, SIGINT and
// SIGTERM, and standard output at the end.
#ifndef HOST_PROCESS_H
#define HOST_PROCESS_H

#include <signal.h>

namespace host {

// Takes each of descriptors 0, 1 and 2 that is closed, with a descriptor that every read and
// write refuses as a closed one does, and that closes on exec: a pipe, a socket or a file made
// later can then never stand in for a standard stream.
void keep_standard_descriptors();

// Blocks SIGINT and SIGTERM in the calling thread, and so in every thread made after, and starts
// a thread that waits for them and calls `take` with each, one at a time, and with the set it
// waits for. A signal ignored at start stays ignored, neither blocked nor taken: a shell starts
// the background jobs of a script with SIGINT ignored. With both ignored no thread starts;
// without the thread (none could be made) the signals keep their own action.
void route_signals(void (*take)(int signal, sigset_t const& taken));

// The end of a run that was to end with `status`: writes out standard output. When it could not
// be written, now or before, says so on standard error and answers USAGE_ERROR in place of OK;
// any other status stands. Answers the status.
int finish_output(int status);

}  // namespace host

#endif
