// The guard of native recursion: walks that recurse (equality, hashing,
// copying, printing, reading, evaluating) stop with an error instead of
// overflowing the thread's stack.
#ifndef QO_DEPTH_H
#define QO_DEPTH_H

// True when the running thread has less stack left than its reserve:
// 256 KiB, or a quarter of the stack when the stack is smaller than 1 MiB.
bool qo_stack_exhausted();

#endif
