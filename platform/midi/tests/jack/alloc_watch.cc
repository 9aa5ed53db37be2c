// The allocation watch. Under AddressSanitizer or ThreadSanitizer, whose allocator stands in for
// the C library's, the sanitizer's own hooks see each allocation: a replacement would bypass
// that allocator, and the sanitizer's start-up calls malloc (through dlsym) before the
// replacement's instrumented code can run. Elsewhere malloc, calloc and realloc are replaced by
// functions that count and then call the C library's.
#include "alloc_watch.h"

#include <atomic>
#include <cstddef>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ALLOC_WATCH_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ALLOC_WATCH_SANITIZER 1
#endif
#endif

#ifdef ALLOC_WATCH_SANITIZER
// The sanitizer runtime's hook interface (its header is not installed with every compiler).
extern "C" int __sanitizer_install_malloc_and_free_hooks(
    void (*malloc_hook)(const volatile void*, std::size_t),
    void (*free_hook)(const volatile void*));
#endif

namespace {

std::atomic<bool> watching{false};
std::atomic<pthread_t> watched{};
std::atomic<long> allocations{0};

void note() {
  if (watching.load(std::memory_order_relaxed) &&
      pthread_equal(pthread_self(), watched.load(std::memory_order_relaxed)))
    allocations.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

#ifdef ALLOC_WATCH_SANITIZER

namespace {
void on_allocation(const volatile void*, std::size_t) { note(); }
void on_free(const volatile void*) {}
}  // namespace

#else

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);

void* malloc(std::size_t size) {
  note();
  return __libc_malloc(size);
}

void* calloc(std::size_t count, std::size_t size) {
  note();
  return __libc_calloc(count, size);
}

void* realloc(void* block, std::size_t size) {
  note();
  return __libc_realloc(block, size);
}
}

#endif

namespace alloc_watch {

void start(pthread_t thread) {
#ifdef ALLOC_WATCH_SANITIZER
  static const int hooked = __sanitizer_install_malloc_and_free_hooks(&on_allocation, &on_free);
  (void)hooked;
#endif
  allocations.store(0);
  watched.store(thread);
  watching.store(true);
}

long stop() {
  watching.store(false);
  return allocations.load();
}

}  // namespace alloc_watch
