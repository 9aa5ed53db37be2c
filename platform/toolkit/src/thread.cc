#include "platform/toolkit/thread.h"

void wsthread_mutex::lock() { lock_.lock(); }

bool wsthread_mutex::unlock() { return lock_.unlock(); }

bool wsthread_mutex::try_lock() { return lock_.try_lock(); }
