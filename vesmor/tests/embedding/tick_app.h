// An application that counts the word "tick" a script prints, for the hosts of their own that
// end beside a timer.
#ifndef VESMOR_TESTS_EMBEDDING_TICK_APP_H
#define VESMOR_TESTS_EMBEDDING_TICK_APP_H

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "vesmor/vesmor.h"

class TickApp : public vesmor::AppBase {
 public:
  int ticks() const { return ticks_; }

 protected:
  void std_vprintf(char const* fmt, va_list ap) override {
    char text[64];
    std::vsnprintf(text, sizeof text, fmt, ap);
    if (std::strcmp(text, "tick") == 0) ++ticks_;
  }

 private:
  std::atomic<int> ticks_{0};
};

#endif
