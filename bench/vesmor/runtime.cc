// vesmor_bench's figures of the interpreter in the runtime and of the runtime's entry points:
// boot, interpret and funcall, printing through a host, the interpolator, the device table,
// device program listings, callbacks, timers and the dispatch of input.
//
// The interpolator, the device table's flags and dispatch are reached through the runtime's
// test-support header, vesmor/internals.h.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/midi.h"
#include "platform/sys.h"
#include "qo/data.h"
#include "qo/eval.h"
#include "vesmor/internals.h"
#include "vesmor_bench.h"

using namespace vesmor;

namespace vesmor_bench {

// ---- Embedding -------------------------------------------------------------------------

// boot: boot with the shipped scripts (stdlib.qo), then destroy the application object, ms.
Figure boot() {
  constexpr int kSamples = 20;
  Figure f{{}, "ms"};
  for (int s = 0; s < kSamples; ++s) {
    const TimePoint start = now();
    {
      QuietApp app;
      vesmor::boot(VESMOR_SCRIPTS_DIR);
    }
    f.samples.push_back(to_us(now() - start) / 1000.0);
  }
  return f;
}

namespace {

// 10000 runs of vesmor::interpret of the form text on a fresh runtime, µs each.
Figure interpret_each_us(char const* text) {
  QuietApp app;
  vesmor::boot(VESMOR_SCRIPTS_DIR);
  qo_element_t form = read_form(text);
  Figure f = time_each_us(10000, [&] { vesmor::interpret(form); });
  form.nil();
  return f;
}

}  // namespace

// interpret: vesmor::interpret of (+ 1 2), µs.
Figure interpret() { return interpret_each_us("(+ 1 2)"); }

// funcall: two _set_argument and a _funcall of (lambda (a b) (+ a b)), µs.
Figure funcall() {
  QuietApp app;
  vesmor::boot(VESMOR_SCRIPTS_DIR);
  qo_element_t lambda = read_form("(lambda (a b) (+ a b))");
  qo_element_t closure;
  vesmor::exec_lock();
  vesmor::get_evaluator()->evaluate(lambda, true, &closure, false);
  vesmor::exec_unlock();
  const qo_element_t one = qo_element_t().integer(1), two = qo_element_t().integer(2);
  Figure f = time_each_us(10000, [&] {
    vesmor::_set_argument(one);
    vesmor::_set_argument(two);
    vesmor::_funcall(closure.get_closure(), 2, nullptr);
  });
  lambda.nil();
  closure.nil();
  return f;
}

namespace {

// A host that keeps every text written, as a console or a log would.
class RecordingApp : public vesmor::AppBase {
 public:
  // A local ends the runtime's work with it while it is whole, as a host must.
  ~RecordingApp() override { vesmor::shutdown(); }

  std::size_t written = 0;

 protected:
  void std_vprintf(char const* fmt, va_list ap) override {
    char buffer[256];
    const int n = std::vsnprintf(buffer, sizeof buffer, fmt, ap);
    lines.emplace_back(buffer, n > 0 ? std::min<std::size_t>(n, sizeof buffer - 1) : 0);
    written += lines.back().size();
    if (lines.size() > 4096) lines.clear();
  }

 private:
  std::vector<std::string> lines;
};

// A script that prints `count` lines (print i "abc").
std::string printing_script(int count) {
  return "(defvar i 0) (setq i 0) (repeat (if (> (setq i (+ i 1)) " + std::to_string(count) +
         ") (return nil)) (print i \"abc\"))";
}

// Runs vesmor-run with the shipped scripts and the text, output discarded; its wall time, s.
double run_host_seconds(std::string const& text) {
  const std::string command = std::string("'") + VESMOR_RUN + "' -L '" VESMOR_SCRIPTS_DIR
                              "' -e '" + text + "' >/dev/null 2>&1";
  const TimePoint start = now();
  if (std::system(command.c_str()) != 0) std::fprintf(stderr, "vesmor_bench: %s failed\n", command.c_str());
  return std::chrono::duration<double>(now() - start).count();
}

}  // namespace

// print.rate.host: lines per second of (print i "abc") through a host that keeps the text.
Figure print_rate_host() {
  constexpr int kSamples = 10, kLines = 20000;
  RecordingApp app;
  vesmor::boot(VESMOR_SCRIPTS_DIR);
  qo_element_t script = read_form(("(progn " + printing_script(kLines) + ")").c_str());
  Figure f{{}, "lines/s"};
  for (int s = 0; s < kSamples; ++s) {
    const TimePoint start = now();
    vesmor::interpret(script);
    f.samples.push_back(kLines / std::chrono::duration<double>(now() - start).count());
  }
  script.nil();
  return f;
}

// print.rate.run: the same through vesmor-run into /dev/null, start-up included.
Figure print_rate_run() {
  constexpr int kSamples = 5, kLines = 200000;
  Figure f{{}, "lines/s"};
  for (int s = 0; s < kSamples; ++s)
    f.samples.push_back(kLines / run_host_seconds(printing_script(kLines)));
  return f;
}

// host.start: the whole process of vesmor-run -e "(+ 1 2)" with the shipped scripts, ms.
Figure host_start() {
  constexpr int kSamples = 20;
  Figure f{{}, "ms"};
  for (int s = 0; s < kSamples; ++s) f.samples.push_back(run_host_seconds("(+ 1 2)") * 1000.0);
  return f;
}

// ---- Interpolator ---------------------------------------------------------------------

namespace {

// The list ((0 . 0) (1 . 1) ... (points-1 . (points-1) % 7)).
qo_element_t pattern_of(int points) {
  qo_element_t list;
  for (int i = points - 1; i >= 0; --i) {
    qo_element_t point;
    point.set_dynamic(new qo_cons_t(qo_element_t().integer(i), qo_element_t().integer(i % 7)));
    list.set_dynamic(new qo_cons_t(point, list));
  }
  return list;
}

}  // namespace

// interp.compute.N (clamped) and interp.loop.N (loop mode), N 2 or 1k points: one interpolate,
// ns, at x spread over the pattern and a tenth beyond each end, or over three periods each side.
// Each sample is the mean of a batch.
template <int N, bool Loop>
Figure interp_compute() {
  constexpr int kSamples = 2000, kBatch = 1000;
  QoSmartPointer<Interpolator> ip(new Interpolator);
  qo_element_t pattern = pattern_of(N);
  if (!ip->register_pattern(pattern.get_cons(), Loop)) return {};
  const double range = N - 1, from = Loop ? -3 * range : -0.1 * range;
  const double width = Loop ? 7 * range : 1.2 * range;
  std::vector<double> xs(kBatch);
  for (int i = 0; i < kBatch; ++i) xs[i] = from + width * std::fmod(i * 0.6180339887498949, 1.0);
  Figure f{{}, "ns"};
  f.samples.reserve(kSamples);
  double sink = 0;
  for (int s = 0; s < kSamples; ++s) {
    const TimePoint start = now();
    for (double x : xs) {
      double y;
      ip->interpolate(x, y);
      sink += y;
    }
    f.samples.push_back(to_ns(now() - start) / kBatch);
  }
  if (std::isnan(sink)) std::abort();
  return f;
}

template Figure interp_compute<2, false>();
template Figure interp_compute<1000, false>();
template Figure interp_compute<2, true>();
template Figure interp_compute<1000, true>();

// interp.register: register_pattern of a list of 100000 points, ms.
Figure interp_register() {
  constexpr int kSamples = 50;
  qo_element_t pattern = pattern_of(100000);
  QoSmartPointer<Interpolator> ip(new Interpolator);
  Figure f{{}, "ms"};
  for (int s = 0; s < kSamples; ++s) {
    const TimePoint start = now();
    if (!ip->register_pattern(pattern.get_cons(), false)) return {};
    f.samples.push_back(to_us(now() - start) / 1000.0);
  }
  return f;
}

// ---- Device table ---------------------------------------------------------------------

// device.register: (midi::unregister-device (midi::register-device nil)) through interpret, µs
// per registration and unregistration.
Figure device_register() {
  return interpret_each_us("(midi::unregister-device (midi::register-device nil))");
}

// flag.set: one "midi::enable-chmsg-input" of all channels of a registered device, called as the
// evaluator calls it, ns. Each sample is the mean of a batch.
Figure flag_set() {
  constexpr int kSamples = 2000, kBatch = 1000;
  QuietApp app;
  vesmor::boot(VESMOR_SCRIPTS_DIR);
  qo_element_t form = read_form("(midi::register-device nil)");
  vesmor::interpret(form);
  form.nil();
  qo_element_t args[3] = {qo_element_t().integer(0), qo_element_t(), qo_element_t()};
  QoEvaluatorBase* ev = vesmor::get_evaluator();
  Figure f{{}, "ns"};
  f.samples.reserve(kSamples);
  vesmor::exec_lock();
  for (int s = 0; s < kSamples; ++s) {
    const TimePoint start = now();
    for (int i = 0; i < kBatch; ++i) {
      args[2] = i & 1 ? qo_element_t().t() : qo_element_t();
      InterfaceMIDI::set_io_status(IO_INPUT, 3, args, ev);
    }
    f.samples.push_back(to_ns(now() - start) / kBatch);
  }
  vesmor::exec_unlock();
  return f;
}

// ---- Device programs --------------------------------------------------------------------

// vdev.list.N: one "midi::list-win-indevs" with N device programs and no ports, ms. All but
// the first read nothing, as hung or stopped programs: a listing reads what they published.
template <int N>
Figure vdev_list() {
  constexpr int kSamples = 200;
  LinkFolder dir;
  const auto devs = start_fakes(dir, N);
  for (std::size_t i = 1; i < devs.size(); ++i) devs[i]->server().set_reading(false);
  platform::midi::reset();
  if (!platform::midi::choose("loopback").ok()) std::abort();
  vesmor::set_vdev_dir(dir.path.c_str());
  QuietApp app;
  vesmor::boot(VESMOR_SCRIPTS_DIR);
  qo_element_t form = read_form("(midi::list-win-indevs)");
  Figure f = time_each_us(kSamples, [&] { vesmor::interpret(form); });
  for (double& sample : f.samples) sample /= 1000.0;
  f.unit = "ms";
  form.nil();
  vesmor::set_vdev_dir(nullptr);
  platform::midi::reset();
  return f;
}

template Figure vdev_list<1>();
template Figure vdev_list<10>();
template Figure vdev_list<201>();

// ---- Callbacks ------------------------------------------------------------------------

namespace {

constexpr int kCallbackKeys = 10000;

// The setter forms of kCallbackKeys distinct level-3 keys of device 0, with a closure f.
std::vector<qo_element_t> level_3_setters() {
  std::vector<qo_element_t> forms;
  for (int i = 0; i < kCallbackKeys; ++i) {
    const std::string text = "(midi::set-chmsg-callback/3 0 " + std::to_string(i % 16) + " " +
                             std::to_string(8 + i / 16 % 7) + " " + std::to_string(i / 112) + " f)";
    forms.push_back(read_form(text.c_str()));
  }
  return forms;
}

// Boots with device 0 registered and f defined.
void boot_for_callbacks() {
  vesmor::boot(VESMOR_SCRIPTS_DIR);
  qo_element_t setup = read_form("(progn (midi::register-device nil) (defvar f (lambda () 1)))");
  vesmor::interpret(setup);
  setup.nil();
}

}  // namespace

// callbacks.set: one "midi::set-chmsg-callback/3" with a key not set before, µs, over 10000 keys.
Figure callbacks_set() {
  QuietApp app;
  boot_for_callbacks();
  std::vector<qo_element_t> forms = level_3_setters();
  int next = 0;
  Figure f = time_each_us(kCallbackKeys, [&] { vesmor::interpret(forms[next++]); });
  for (qo_element_t& form : forms) form.nil();
  return f;
}

// callbacks.clear: (midi::clear-callbacks :level 0) of 10000 records, ms.
Figure callbacks_clear() {
  constexpr int kSamples = 20;
  QuietApp app;
  boot_for_callbacks();
  std::vector<qo_element_t> forms = level_3_setters();
  qo_element_t clear = read_form("(midi::clear-callbacks :level 0)");
  Figure f{{}, "ms"};
  for (int s = 0; s < kSamples; ++s) {
    for (qo_element_t const& form : forms) vesmor::interpret(form);
    const TimePoint start = now();
    vesmor::interpret(clear);
    f.samples.push_back(to_us(now() - start) / 1000.0);
  }
  for (qo_element_t& form : forms) form.nil();
  clear.nil();
  return f;
}

// ---- Timers ---------------------------------------------------------------------------

namespace {

// A host whose built-in (stamp) records the steady-clock time of each call.
class StampingApp : public QuietApp {
 public:
  static std::vector<TimePoint>& stamps() {
    static std::vector<TimePoint> stamps;
    return stamps;
  }
  void register_sysfuncs(QoEvaluatorBase* ev) override { ev->set_builtin_function("stamp", stamp); }

 private:
  static qo_element_t stamp(int, qo_element_t*, QoEvaluatorBase*, bool) {
    stamps().push_back(now());
    return qo_element_t();
  }
};

// Boots a StampingApp's runtime, evaluates `count` times the setter, lets the timers run for
// `run` and answers the stamps; the application object goes before the answer.
std::vector<TimePoint> stamps_of_timers(char const* setter, int count, std::chrono::milliseconds run) {
  auto app = std::make_unique<StampingApp>();
  StampingApp::stamps().clear();
  vesmor::boot(VESMOR_SCRIPTS_DIR);
  qo_element_t form = read_form(setter);
  vesmor::exec_lock();
  for (int i = 0; i < count; ++i) vesmor::interpret(form);
  form.nil();
  vesmor::exec_unlock();
  std::this_thread::sleep_for(run);
  vesmor::exec_lock();
  std::vector<TimePoint> stamps = StampingApp::stamps();
  vesmor::exec_unlock();
  app.reset();
  return stamps;
}

}  // namespace

// timer.jitter: (midi::set-timer-callback 0.01 f) for 5 s, each call stamped: how far each
// interval between two calls lies beyond 10 ms, µs. The next due time counts from the pass, so
// the thread's wake-up latency adds to every interval.
Figure timer_jitter() {
  std::vector<TimePoint> stamps =
      stamps_of_timers("(midi::set-timer-callback 0.01 (lambda (s) (stamp)))", 1, 5s);
  Figure f{{}, "us"};
  for (std::size_t i = 1; i < stamps.size(); ++i)
    f.samples.push_back(to_us(stamps[i] - stamps[i - 1] - 10ms));
  return f;
}

// timer.idle: how often the timer thread waits per second with nothing queued, over 5 s, each
// sample one second.
Figure timer_idle() {
  static std::atomic<int> waits{0};
  QuietApp app;
  vesmor::boot(VESMOR_SCRIPTS_DIR);
  Figure f{{}, "/s"};
  platform::sys::set_wait_observer([](TimePoint) { ++waits; });
  for (int s = 0; s < 5; ++s) {
    waits = 0;
    std::this_thread::sleep_for(1s);
    f.samples.push_back(waits);
  }
  platform::sys::set_wait_observer(nullptr);
  return f;
}

// timer.many: 1000 timers of 50 ms, due together: from the first call of a pass to its last, ms,
// over 3 s.
Figure timer_many() {
  std::vector<TimePoint> stamps =
      stamps_of_timers("(midi::set-timer-callback 0.05 (lambda (s) (stamp)))", 1000, 3s);
  Figure f{{}, "ms"};
  for (std::size_t first = 0, i = 1; i <= stamps.size(); ++i) {
    if (i < stamps.size() && stamps[i] - stamps[i - 1] < 10ms) continue;
    if (i - first == 1000) f.samples.push_back(to_us(stamps[i - 1] - stamps[first]) / 1000.0);
    first = i;
  }
  return f;
}

// timer.listing.host and timer.listing.timer: the longest time between two calls of a 5 ms
// timer while 201 device programs are listed, all but one of them hung (they read nothing),
// every 10 ms by the host or by a second timer; ms, one sample per window of 100 ms, over 20
// windows.
template <bool FromTimer>
Figure timer_listing() {
  constexpr int kWindows = 20;
  LinkFolder dir;
  const auto devs = start_fakes(dir, 201);
  for (std::size_t i = 1; i < devs.size(); ++i) devs[i]->server().set_reading(false);
  platform::midi::reset();
  if (!platform::midi::choose("loopback").ok()) std::abort();
  vesmor::set_vdev_dir(dir.path.c_str());
  auto app = std::make_unique<StampingApp>();
  StampingApp::stamps().clear();
  vesmor::boot(VESMOR_SCRIPTS_DIR);
  qo_element_t setter = read_form("(midi::set-timer-callback 0.005 (lambda (s) (stamp)))");
  vesmor::interpret(setter);
  setter.nil();
  qo_element_t setup = read_form("(progn (defvar listing nil) (midi::set-timer-callback 0.01"
                                 " (lambda (s) (if listing (midi::list-win-indevs)))))");
  vesmor::interpret(setup);
  setup.nil();
  qo_element_t list = read_form(FromTimer ? "(setq listing #t)" : "(midi::list-win-indevs)");
  qo_element_t stop = read_form("(setq listing nil)");
  Figure f{{}, "ms"};
  for (int i = 0; i < kWindows; ++i) {
    const TimePoint begin = now();
    if (FromTimer) {
      vesmor::interpret(list);
      std::this_thread::sleep_for(100ms);
      vesmor::interpret(stop);
    } else {
      while (now() < begin + 100ms) {
        vesmor::interpret(list);
        std::this_thread::sleep_for(10ms);
      }
    }
    const TimePoint end = now();
    std::this_thread::sleep_for(50ms);  // the timer's first call after the window
    vesmor::exec_lock();
    TimePoint last = begin;
    std::chrono::nanoseconds longest{};
    for (TimePoint t : StampingApp::stamps())
      if (t > begin) {
        longest = std::max(longest, t - last);
        if (t >= end) break;
        last = t;
      }
    vesmor::exec_unlock();
    f.samples.push_back(to_us(longest) / 1000.0);
  }
  list.nil();
  stop.nil();
  app.reset();
  vesmor::set_vdev_dir(nullptr);
  platform::midi::reset();
  return f;
}

template Figure timer_listing<false>();
template Figure timer_listing<true>();

// ---- Dispatch -------------------------------------------------------------------------

namespace {

// Boots with device 0 registered and each setter form interpreted, then dispatches `message`
// 100000 times from this thread as the input worker does (lock uncontended), µs each.
Figure dispatch_each_us(std::vector<std::string> const& setters, std::vector<unsigned char> message) {
  QuietApp app;
  vesmor::boot(VESMOR_SCRIPTS_DIR);
  std::vector<std::string> forms = {"(midi::register-device nil)"};
  forms.insert(forms.end(), setters.begin(), setters.end());
  for (std::string const& text : forms) {
    qo_element_t form = read_form(text.c_str());
    vesmor::interpret(form);
    form.nil();
  }
  DeviceInfo* device = get_device_info(0);
  const int len = static_cast<int>(message.size());
  return time_each_us(100000, [&] { Processor::dispatch(device, len, message); });
}

}  // namespace

// dispatch.chmsg: a note to one level-0 callback.
Figure dispatch_chmsg() {
  return dispatch_each_us({"(midi::set-chmsg-callback/0 0 (lambda (d c m a b) d))"},
                          {0x90, 0x3C, 0x64});
}

// dispatch.levels: a note to all eight channel slots, each filled.
Figure dispatch_levels() {
  return dispatch_each_us({"(midi::set-chmsg-callback/4 0 0 9 60 100 (lambda (d c m a b) d))",
                           "(midi::set-chmsg-callback/3 0 0 9 60 (lambda (d c m a b) d))",
                           "(midi::set-chmsg-callback/2 0 0 9 (lambda (d c m a b) d))",
                           "(midi::set-chmsg-callback/1 0 0 (lambda (d c m a b) d))",
                           "(midi::set-chmsg-callback/0 0 (lambda (d c m a b) d))",
                           "(midi::set-chmsg-global-callback (lambda (d c m a b) d))",
                           "(midi::set-device-callback 0 (lambda (k d c m a b) d))",
                           "(midi::set-global-callback (lambda (k d c m a b) d))"},
                          {0x90, 0x3C, 0x64});
}

// dispatch.sysex: a 100-byte message matching a device pattern of every length 1-31.
Figure dispatch_sysex() {
  std::vector<std::string> setters;
  std::string pattern = "240";
  for (int n = 1; n <= 31; ++n) {
    setters.push_back("(midi::set-sysex-callback 0 '(" + pattern + ") (lambda (d b) d))");
    pattern += " " + std::to_string(n);
  }
  std::vector<unsigned char> message(100);
  for (int i = 0; i < 100; ++i) message[i] = static_cast<unsigned char>(i);
  message.front() = 0xF0;
  message.back() = 0xF7;
  return dispatch_each_us(setters, message);
}

}  // namespace vesmor_bench
