// dispatch: how the runtime hands messages and timer expiries to script closures. Every call
// runs on the evaluator of the Processor, under the execution lock, with its arguments pushed.
//
// A message reaches the callbacks of its device and the global ones, most specific first, until
// one calls "midi::terminate-dispatching" (Processor::dispatch is the entry point).
#ifndef VESMOR_DISPATCH_H
#define VESMOR_DISPATCH_H

#include <vector>

#include "callbacks.h"

namespace vesmor {

// Calls the closure with the argc arguments pushed last, which the call consumes, tracing it in
// verbose mode; a failure is reported once through Processor::call_error_handler. `role` names
// the callback (what called it, e.g. "<timer callback>"): while the closure runs it is the
// outermost call, so that the report of an error says which callback failed. True when
// dispatching must stop: the closure cleared continue_dispatching, or it exited (the exit hook
// has had its value).
bool call(qo_closure_t* closure, int argc, char const* role);

// The dispatchers of the three kinds of message, under the lock, with a Processor. len is the
// message's length (at most buf.size()).
void dispatch_channel_message(device_callbacks_t* device_info, int len,
                              std::vector<unsigned char>& buf);
void dispatch_system_message(device_callbacks_t* device_info, int len,
                             std::vector<unsigned char>& buf);
void dispatch_sysex_message(device_callbacks_t* device_info, int len,
                            std::vector<unsigned char>& buf);
// Every pattern of maps that the message starts with, longest first; true when a callback
// stopped the dispatch. `role` names the callbacks of maps, as call does.
bool _dispatch_sysex_message(int device, int len, std::vector<unsigned char>& buf,
                             sysex_callback_map_t* maps, char const* role);

// Push the arguments of one kind of callback ((kind) device ...) and call it; true when
// dispatching must stop. `role` names the callback, as call does: the kind of message, the
// device and the built-in that sets the callback's slot.
bool call_for_channel_message(int device, callback_t callback, int len,
                              std::vector<unsigned char> const& buf, bool contain_type,
                              char const* role);
bool call_for_system_message(int device, callback_t callback, int len,
                             std::vector<unsigned char> const& buf, bool contain_type,
                             char const* role);
bool call_for_sysex(int device, callback_t callback, int len, std::vector<unsigned char> const& buf,
                    bool contain_type, char const* role);

}  // namespace vesmor

#endif
