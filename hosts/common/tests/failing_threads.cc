// Preloaded into a host by a test: from the moment the file that FAIL_THREADS_WHEN names exists,
// every thread the process would make fails to start (EAGAIN), as under a limit of processes.
#include <dlfcn.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                              void* (*start)(void*), void* argument) noexcept {
  using create_t = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  static create_t const next = reinterpret_cast<create_t>(dlsym(RTLD_NEXT, "pthread_create"));
  const char* when = std::getenv("FAIL_THREADS_WHEN");
  if (when && access(when, F_OK) == 0) return EAGAIN;
  return next(thread, attributes, start, argument);
}
