#include "qo/big_stack.h"

#include <pthread.h>

#include <cstddef>

namespace {

// The deepest recursion the value stack allows takes some tens of MiB of
// native stack, several times that in a sanitizer build.
constexpr size_t BIG_STACK_BYTES = size_t(1) << 30;

void* run(void* fn) {
  (*static_cast<std::function<void()> const*>(fn))();
  return nullptr;
}

}  // namespace

void qo_run_on_big_stack(std::function<void()> const& fn) {
  pthread_attr_t attr;
  pthread_t thread;
  bool started = false;
  if (pthread_attr_init(&attr) == 0) {
    started = pthread_attr_setstacksize(&attr, BIG_STACK_BYTES) == 0 &&
              pthread_create(&thread, &attr, run, const_cast<std::function<void()>*>(&fn)) == 0;
    pthread_attr_destroy(&attr);
  }
  if (started)
    pthread_join(thread, nullptr);
  else
    fn();
}
