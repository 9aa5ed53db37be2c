// What the command-line hosts do to their process: standard output at the end.
#ifndef HOST_PROCESS_H
#define HOST_PROCESS_H

namespace host {

// The end of a run that was to end with `status`: writes out standard output. When it could not
// be written, now or before, says so on standard error and answers USAGE_ERROR in place of OK;
// any other status stands. Answers the status.
int finish_output(int status);

}  // namespace host

#endif
