// What the runtime's tests and benchmarks use of its insides: the device table and the device
// record (midi.h), device lists (list_info.h), the evaluator and dispatch (processor.h),
// callback records (callbacks.h), timers (timer.h), the interpolator (tools.h), the module
// lists and the trace (common.h) and the thread layer (sm_thread.h), all in namespace vesmor
// (sm_thread in its own).
//
// A program that includes it links winvesmor_internals, the runtime's own objects, and not
// libwinvesmor, which exports only what vesmor/vesmor.h declares.
#ifndef VESMOR_INTERNALS_H
#define VESMOR_INTERNALS_H

#include "callbacks.h"
#include "common.h"
#include "list_info.h"
#include "midi.h"
#include "processor.h"
#include "sm_thread.h"
#include "timer.h"
#include "tools.h"
#include "vesmor/vesmor.h"

#endif
