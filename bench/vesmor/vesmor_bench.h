// What the files of vesmor_bench share: timing helpers, the runtime run for a figure and the
// device link's folders. Each area file measures its figures and declares them here; main.cc
// lists them all.
#ifndef VESMOR_BENCH_H
#define VESMOR_BENCH_H

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/link_fake.h"
#include "platform/sys.h"
#include "qo/data.h"
#include "report.h"
#include "vesmor/vesmor.h"

namespace vesmor_bench {

using platform::sys::Message;
using platform::sys::now;
using platform::sys::TimePoint;
using namespace std::chrono_literals;

inline double to_ns(std::chrono::nanoseconds d) { return static_cast<double>(d.count()); }
inline double to_us(std::chrono::nanoseconds d) { return static_cast<double>(d.count()) / 1000.0; }

// Times `samples` runs of step, µs each.
template <class Step>
Figure time_each_us(int samples, Step step) {
  Figure f{{}, "us"};
  f.samples.reserve(samples);
  for (int s = 0; s < samples; ++s) {
    const TimePoint start = now();
    step();
    f.samples.push_back(to_us(now() - start));
  }
  return f;
}

// A host that discards what the runtime writes.
class QuietApp : public vesmor::AppBase {
 public:
  // A local ends the runtime's work with it while it is whole, as a host must.
  ~QuietApp() override { vesmor::shutdown(); }

 protected:
  void std_vprintf(char const*, va_list) override {}
};

// The first form of text, read under the execution lock.
qo_element_t read_form(char const* text);

// A runtime over a fresh loopback backend of `setting`, with each setup form interpreted; the
// runtime goes before the backend.
class DeviceRun {
 public:
  DeviceRun(const char* setting, std::vector<const char*> const& setup);
  ~DeviceRun();
  static void run(const char* text);

 private:
  std::unique_ptr<QuietApp> app_;
};

// Pointers to the texts, for DeviceRun's setup; the texts must outlive them.
std::vector<const char*> c_strings(const std::vector<std::string>& texts);

// Device 0 reads input 0, device 1 writes output 0, and device 0's level-0 callback sends each
// note out of device 1.
inline const char* const kCallbackRoute[] = {
    "(midi::register-device 0 nil)", "(midi::register-device nil 0)", "(midi::open 0)",
    "(midi::open 1)", "(midi::set-chmsg-callback/0 0 (lambda (d c m a b) (midi::send-chmsg 1 c m a b)))"};

// A private folder for the device link, made for a figure and removed after.
struct LinkFolder {
  LinkFolder();
  ~LinkFolder();
  std::string path;
};

inline constexpr char kFakeTitle[] = "VESMORVIRTUALMIDIDEVICE:04echo04echo";

// N fake devices, handles 1 to N, in `dir`.
std::vector<std::unique_ptr<platform::link::testing::FakeDevice>> start_fakes(const LinkFolder& dir,
                                                                              int n);

// platform.cc: locks, queues, ports and the device link, without the runtime.
Figure lock_uncontended();
Figure lock_handoff();
Figure timedwait_late();
Figure queue_latency();
Figure queue_rate();
Figure port_latency();
Figure port_sysex();
Figure port_rate();
Figure link_rtt();
Figure link_sysex();
template <int N>
Figure link_enumerate();

// runtime.cc: boot, interpret and funcall, printing, the interpolator, the device table, device
// program listings, callbacks, timers and dispatch.
Figure boot();
Figure interpret();
Figure funcall();
Figure print_rate_host();
Figure print_rate_run();
Figure host_start();
template <int N, bool Loop>
Figure interp_compute();
Figure interp_register();
Figure device_register();
Figure flag_set();
template <int N>
Figure vdev_list();
Figure callbacks_set();
Figure callbacks_clear();
Figure timer_jitter();
Figure timer_idle();
Figure timer_many();
template <bool FromTimer>
Figure timer_listing();
Figure dispatch_chmsg();
Figure dispatch_levels();
Figure dispatch_sysex();

// routes.cc: open devices on the loopback backend and device programs: routes, chains and sends.
Figure rtt_loopback_callback();
Figure rtt_loopback_thru();
Figure timer_note();
Figure throughput_loopback_callback();
Figure device_open();
Figure vdev_open();
Figure rtt_vdev_callback();
template <int Hops>
Figure chain_hop();
Figure send_loopback();
Figure send_none();
Figure chain_loop();

// jack.cc: the JACK backend, under a server of their own (see there).
Figure rtt_jack_baseline();
Figure rtt_jack_port();
Figure rtt_jack_callback();
Figure throughput_jack();
Figure jack_latency_thru();
Figure jack_latency_callback();
Figure jack_latency_timer();
Figure jack_latency_chain();
Figure jack_idle();

}  // namespace vesmor_bench

#endif  // VESMOR_BENCH_H
