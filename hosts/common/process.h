// What the command-line hosts do to their process: descriptors 0 to 2 at start, and standard
// output at the end.
#ifndef HOST_PROCESS_H
#define HOST_PROCESS_H

namespace host {

// Takes each of descriptors 0, 1 and 2 that is closed, with a descriptor that every read and
// write refuses as a closed one does, and that closes on exec: a pipe, a socket or a file made
// later can then never stand in for a standard stream.
void keep_standard_descriptors();

// The end of a run that was to end with `status`: writes out standard output. When it could not
// be written, now or before, says so on standard error and answers USAGE_ERROR in place of OK;
// any other status stands. Answers the status.
int finish_output(int status);

}  // namespace host

#endif
