// The runtime's test host over loopback ports: the port layer is chosen afresh for each test, with
// two inputs and two outputs, and is reset after the runtime is gone.
#ifndef VESMOR_LOOPBACK_HOST_H
#define VESMOR_LOOPBACK_HOST_H

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/midi.h"
#include "test_host.h"

namespace vtest {

// Whether `done` holds within five seconds.
inline bool eventually(std::function<bool()> const& done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

class LoopbackRuntime : public Runtime {
 protected:
  void SetUp() override {
    Runtime::SetUp();
    platform::midi::reset();
    ASSERT_TRUE(platform::midi::choose("loopback:in=2,out=2").ok());
    ASSERT_TRUE(platform::midi::backend_status().ok());
  }
  void TearDown() override {
    Runtime::TearDown();
    platform::midi::reset();
  }
  void set(std::string const& form) { EXPECT_TRUE(vesmor::interpret(read(form.c_str()))) << form; }
  std::string value(std::string const& form) { return value_of(form.c_str()).show(false); }
  // The messages output `out` has written so far.
  static std::vector<std::vector<unsigned char>> written(unsigned out) {
    std::vector<std::vector<unsigned char>> messages;
    for (platform::midi::loopback::Written const& w : platform::midi::loopback::output_log(out))
      messages.push_back(w.bytes);
    return messages;
  }
};

}  // namespace vtest

#endif
