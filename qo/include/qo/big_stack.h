// A thread for the interpreter whose native stack is deep enough that the
// value stack, not the native stack guard (qo/depth.h), is what ends a
// runaway recursion. Hosts run their whole session on it.
#ifndef QO_BIG_STACK_H
#define QO_BIG_STACK_H

#include <functional>

// Runs fn on a new thread with a 1 GiB stack and waits for it to end. The
// stack is reserved address space; only the pages a recursion touches cost
// memory. When no such thread can be made, runs fn on the calling thread,
// where the guard still stops deep recursion with an error.
void qo_run_on_big_stack(std::function<void()> const& fn);

#endif
