// The interpreter's thread: it runs the function to its end, on a stack far
// larger than a main thread's, where the guard measures against that stack.
#include <gtest/gtest.h>
#include <pthread.h>

#include "qo/big_stack.h"
#include "qo/depth.h"

namespace {

size_t own_stack_size() {
  pthread_attr_t attr;
  size_t size = 0;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    void* low = nullptr;
    pthread_attr_getstack(&attr, &low, &size);
    pthread_attr_destroy(&attr);
  }
  return size;
}

TEST(BigStack, RunsTheFunctionOnAGigabyteStackAndWaits) {
  bool ran = false;
  size_t size = 0;
  bool exhausted = true;
  qo_run_on_big_stack([&] {
    size = own_stack_size();
    exhausted = qo_stack_exhausted();
    ran = true;
  });
  EXPECT_TRUE(ran);
  EXPECT_GE(size, size_t(1) << 30);
  EXPECT_FALSE(exhausted);
}

}  // namespace
