// Counts the allocations that one thread makes while a watch is on: malloc, calloc, realloc and
// what is built on them (operator new, the containers), for tests that prove that a thread
// never allocates. Linking it into a test program puts it under every allocation the program
// makes; with no watch on, it only passes them on.
#ifndef PLATFORM_MIDI_TESTS_ALLOC_WATCH_H
#define PLATFORM_MIDI_TESTS_ALLOC_WATCH_H

#include <pthread.h>

namespace alloc_watch {

// Counts the allocations of `thread` from now on.
void start(pthread_t thread);
// Ends the watch: the allocations the thread made since `start`.
long stop();

}  // namespace alloc_watch

#endif  // PLATFORM_MIDI_TESTS_ALLOC_WATCH_H
