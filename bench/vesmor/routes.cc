// vesmor_bench's figures of open devices: routes through the loopback backend (a callback, a
// thru), device programs on the device link, and sends along chains of devices.
//
// The sends start at device 0's routing and the device programs' numbers come from the listing
// table, both reached through the runtime's test-support header, vesmor/internals.h.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/link.h"
#include "platform/midi.h"
#include "platform/sys.h"
#include "qo/data.h"
#include "vesmor/internals.h"
#include "vesmor_bench.h"

using namespace vesmor;

namespace vesmor_bench {

using platform::sys::ThreadQueue;
namespace midi = platform::midi;

// ---- Loopback routes ------------------------------------------------------------------

namespace {

// From an inject into input 0 to the write logged by output 0, one message in flight, µs.
Figure inject_to_output(int samples) {
  const unsigned char note[3] = {0x90, 0x3C, 0x40};
  Figure f{{}, "us"};
  f.samples.reserve(samples);
  for (int s = 0; s < samples; ++s) {
    std::this_thread::sleep_for(50us);  // let the workers block in their queues again
    const TimePoint t0 = now();
    (void)midi::loopback::inject(0, note);
    if (!midi::loopback::wait_for_output(0, s + 1, 5s)) return {{}, "us"};
    f.samples.push_back(to_us(midi::loopback::output_log(0, s).back().time - t0));
  }
  return f;
}

}  // namespace

// rtt.loopback.callback: device 0 reads input 0, device 1 writes output 0, and device 0's
// level-0 callback sends each note out of device 1.
Figure rtt_loopback_callback() {
  DeviceRun run("loopback:in=1,out=1", {std::begin(kCallbackRoute), std::end(kCallbackRoute)});
  return inject_to_output(10000);
}

// rtt.loopback.thru: device 0 reads input 0 and passes each note thru to output 0.
Figure rtt_loopback_thru() {
  DeviceRun run("loopback:in=1,out=1",
                {"(midi::register-device 0 0)", "(midi::enable-chmsg-thru 0 nil)", "(midi::open 0)"});
  return inject_to_output(10000);
}

// throughput.loopback.callback: 200000 notes injected back to back along the callback route,
// notes per second until the last is written; no figure unless all arrived.
Figure throughput_loopback_callback() {
  constexpr int kSamples = 5, kMessages = 200000;
  const unsigned char note[3] = {0x90, 0x3C, 0x40};
  Figure f{{}, "msg/s"};
  for (int s = 0; s < kSamples; ++s) {
    DeviceRun run("loopback:in=1,out=1", {std::begin(kCallbackRoute), std::end(kCallbackRoute)});
    const TimePoint start = now();
    for (int i = 0; i < kMessages; ++i) (void)midi::loopback::inject(0, note);
    if (!midi::loopback::wait_for_output(0, kMessages, 60s)) return {{}, "msg/s"};
    f.samples.push_back(kMessages / std::chrono::duration<double>(now() - start).count());
  }
  return f;
}

namespace {

// A host whose built-in (stamp) records the time of each call, and which waits for the runtime's
// work to end on a thread of its own, as vesmor-run waits.
class WaitingHost : public QuietApp {
 public:
  static std::vector<TimePoint>& stamps() {
    static std::vector<TimePoint> stamps;
    return stamps;
  }
  void register_sysfuncs(QoEvaluatorBase* ev) override { ev->set_builtin_function("stamp", stamp); }
  void wait() {
    waiter_ = std::thread([this] {
      for (;;) {
        const unsigned long long seen = vesmor::work_changes();
        if (stop_ || !vesmor::work_pending()) return;
        vesmor::wait_for_work_change(seen, std::chrono::steady_clock::time_point::max());
      }
    });
  }
  void stop() {
    stop_ = true;
    vesmor::note_work_change();
    waiter_.join();
  }

 private:
  static qo_element_t stamp(int, qo_element_t*, QoEvaluatorBase*, bool) {
    stamps().push_back(now());
    return qo_element_t();
  }
  std::thread waiter_;
  std::atomic<bool> stop_{false};
};

}  // namespace

// timer.note: a 2 ms timer raises a note on device 0, whose callback sends it out to output 0,
// while the host waits for the runtime's work to end; from the stamp the timer's closure takes
// just before the raise until output 0 writes the note, µs, over 5 s. The device's input thread
// takes the note once the timer's pass lets go of the execution lock.
Figure timer_note() {
  platform::midi::reset();
  if (!platform::midi::choose("loopback:in=1,out=1").ok()) std::abort();
  auto host = std::make_unique<WaitingHost>();
  WaitingHost::stamps().clear();
  vesmor::boot(VESMOR_SCRIPTS_DIR);
  for (const char* text : {"(midi::register-device nil 0)", "(midi::open 0)",
                           "(midi::set-chmsg-callback/0 0 (lambda (d c m a b)"
                           " (midi::send-chmsg 0 c m a b)))",
                           "(midi::set-timer-callback 0.002 (lambda (s) (stamp)"
                           " (midi::raise-chmsg 0 0 9 60 100)) :id 'timer)"})
    DeviceRun::run(text);
  host->wait();
  std::this_thread::sleep_for(5s);
  DeviceRun::run("(midi::clear-callbacks :id 'timer)");  // the notes raised still go out
  host->stop();
  vesmor::exec_lock();
  const std::vector<TimePoint> stamps = WaitingHost::stamps();
  vesmor::exec_unlock();
  Figure f{{}, "us"};
  if (midi::loopback::wait_for_output(0, stamps.size(), 5s)) {
    const std::vector<midi::loopback::Written> log = midi::loopback::output_log(0);
    for (std::size_t i = 0; i < stamps.size(); ++i)
      f.samples.push_back(to_us(log[i].time - stamps[i]));
  }
  host.reset();
  platform::midi::reset();
  return f;
}

namespace {

// "midi::open" and "midi::close" of device 0 of the running runtime, timed as pairs, ms.
Figure open_close_ms() {
  qo_element_t open = read_form("(midi::open 0)"), close = read_form("(midi::close 0)");
  Figure f = time_each_us(1000, [&] {
    vesmor::interpret(open);
    vesmor::interpret(close);
  });
  for (double& sample : f.samples) sample /= 1000.0;
  f.unit = "ms";
  open.nil();
  close.nil();
  return f;
}

}  // namespace

// device.open: "midi::open" and "midi::close" of a device on input 0 and output 0, ms.
Figure device_open() {
  DeviceRun run("loopback:in=1,out=1", {"(midi::register-device 0 0)"});
  return open_close_ms();
}

// ---- Device programs ------------------------------------------------------------------

namespace {

// A device program whose events the figure reads itself, in its own link folder that listings
// look in while it lives; `number` is the one the next listing gives it (the table forgets the
// programs of earlier figures, whose handles this one may reuse).
struct BenchDevice {
  BenchDevice() : number((vdev_map.clear(), std::to_string(vdev_next_number))) {
    platform::link::Server::Options o;
    o.folder = dir.path;
    o.handle = 1;
    o.title = kFakeTitle;
    o.events = &events;
    std::string error;
    server = platform::link::Server::start(std::move(o), &error);
    if (!server) std::abort();
    vesmor::set_vdev_dir(dir.path.c_str());
  }
  ~BenchDevice() {
    server.reset();
    vesmor::set_vdev_dir(nullptr);
  }
  // Waits for the next event `code`, dropping the others.
  bool next(std::uint32_t code) {
    Message m;
    while (events.get(m))
      if (m.code == code) return true;
    return false;
  }
  LinkFolder dir;
  ThreadQueue events;
  std::unique_ptr<platform::link::Server> server;
  std::string number;
};

}  // namespace

// vdev.open: "midi::open" and "midi::close" of a device on both sides of a device program, ms.
Figure vdev_open() {
  BenchDevice dev;
  const std::string reg = "(midi::register-device " + dev.number + ")";
  DeviceRun run("loopback", {"(midi::list-win-indevs)", reg.c_str()});
  return open_close_ms();
}

// rtt.vdev.callback: a device program sends a note as DATA, device 0's level-0 callback sends it
// back to the program; from the DATA written until the program has read the note, µs.
Figure rtt_vdev_callback() {
  constexpr int kSamples = 10000;
  BenchDevice dev;
  const std::string reg = "(midi::register-device " + dev.number + ")";
  DeviceRun run("loopback", {"(midi::list-win-indevs)", reg.c_str(), "(midi::open 0)",
                             "(midi::set-chmsg-callback/0 0 (lambda (d c m a b) (midi::send-chmsg 0 c m a b)))"});
  Figure f{{}, "us"};
  f.samples.reserve(kSamples);
  for (int s = 0; s < kSamples; ++s) {
    std::this_thread::sleep_for(50us);  // let the workers block in their queues again
    const TimePoint t0 = now();
    if (!dev.server->send_short(0x643C90, false) || !dev.next(platform::link::kShortIn)) return {{}, "us"};
    f.samples.push_back(to_us(now() - t0));
  }
  return f;
}

// ---- Sends and chains -----------------------------------------------------------------

namespace {

// A note sent out of device 0 from this thread, its output routing timed, µs each.
Figure send_from_device_0(int samples) {
  std::shared_ptr<InterfaceMIDI> device = get_device_info(0)->device();
  return time_each_us(samples, [&] { device->send(0, 9, 60, 100, false); });
}

}  // namespace

// chain.hop.N: devices 0 to N in a row, each chained out>out to the next, the last writing to
// output 0: a note sent out of device 0, µs per hop.
template <int Hops>
Figure chain_hop() {
  std::vector<std::string> setup;
  for (int d = 0; d <= Hops; ++d) {
    setup.push_back(d == Hops ? "(midi::register-device nil 0)" : "(midi::register-device nil)");
    setup.push_back("(midi::open " + std::to_string(d) + ")");
    if (d < Hops)
      setup.push_back("(midi::chmsg-out>out " + std::to_string(d) + " nil " + std::to_string(d + 1) + " nil)");
  }
  DeviceRun run("loopback:in=1,out=1", c_strings(setup));
  Figure f = send_from_device_0(10000);
  for (double& sample : f.samples) sample /= Hops;
  return f;
}

template Figure chain_hop<1>();
template Figure chain_hop<8>();
template Figure chain_hop<63>();

// send.loopback: a note sent out of device 0, which writes loopback output 0, µs each; and
// send.none: the same from a device with no output port, which drops it.
Figure send_loopback() {
  DeviceRun run("loopback:in=1,out=1", {"(midi::register-device nil 0)", "(midi::open 0)"});
  return send_from_device_0(100000);
}

Figure send_none() {
  DeviceRun run("loopback:in=1,out=1", {"(midi::register-device nil nil)", "(midi::open 0)"});
  return send_from_device_0(100000);
}

// chain.loop: devices 0 and 1 chained out>out both ways: a note sent out of device 0 until the
// cycle gives up, µs.
Figure chain_loop() {
  DeviceRun run("loopback:in=1,out=1",
                {"(midi::register-device nil)", "(midi::register-device nil)", "(midi::open 0)",
                 "(midi::open 1)", "(midi::chmsg-out>out 0 nil 1 nil)", "(midi::chmsg-out>out 1 nil 0 nil)"});
  return send_from_device_0(10000);
}

}  // namespace vesmor_bench
