// deleted_while_running SCRIPT_DIR ROUNDS: a host of its own, built on the embedding interface
// and the interpreter's public headers alone, that ends each run as a host may: it deletes its
// application object, without vesmor::shutdown, while timers print and MIDI flows. VESMOR_MIDI
// names a wired loopback backend: what output 0 writes comes back on input 0, whose callback
// prints each note and sends it out again, and a timer adds a note now and then.
//
// Each round makes the application object, boots, runs the script, waits until timers and
// notes have printed, and deletes the object, whose destructor takes a while. Every third round
// traces verbosely. Fails (status 1, the reason on standard error) when a write reached the
// object after its destructor began, when a round saw no tick or note, or when the evaluator
// outlived the object; a runtime that still writes into the object aborts the process instead.
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "qo/eval.h"
#include "vesmor/vesmor.h"

namespace {

using namespace std::chrono_literals;

char const SCRIPT[] =
    "(midi::register-device 0 0)"
    "(midi::open 0)"
    "(midi::set-chmsg-callback/0 0"
    "  (lambda (d c m a b) (print 'note c m a b) (midi::send-chmsg 0 c m a b)))"
    "(midi::set-timer-callback 0.001 (lambda (s) (print 'tick s)))"
    "(midi::set-timer-callback 0.004 (lambda (s) (print 'tick s) (midi::send-chmsg 0 0 9 60 100)))"
    "(midi::send-chmsg 0 0 9 60 100)";

// Set when an application object's destructor begins; writes that come after are counted.
std::atomic<bool> destroying{false};
std::atomic<int> late_writes{0};

// Counts the words "tick" and "note" that scripts print; errors are reported on standard error.
class App : public vesmor::AppBase {
 public:
  ~App() override {
    destroying = true;
    // A destructor that takes a while: a runtime thread that still wrote would do it now.
    std::this_thread::sleep_for(2ms);
  }
  int ticks() const { return ticks_; }
  int notes() const { return notes_; }
  int errors() const { return errors_; }

  void on_error(char const* message, std::list<std::string> const&) override {
    ++errors_;
    std::fprintf(stderr, "script error: %s\n", message);
  }

 protected:
  void std_vprintf(char const* fmt, va_list ap) override {
    if (destroying) ++late_writes;
    char text[256];
    std::vsnprintf(text, sizeof text, fmt, ap);
    std::lock_guard<std::mutex> lock(m_);
    if (std::strcmp(text, "tick") == 0) ++ticks_;
    if (std::strcmp(text, "note") == 0) ++notes_;
  }

 private:
  std::mutex m_;
  std::atomic<int> ticks_{0}, notes_{0}, errors_{0};
};

// Waits up to five seconds until the round's application has seen ticks and notes.
bool running(App const& app) {
  for (auto end = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < end;
       std::this_thread::sleep_for(1ms))
    if (app.ticks() >= 3 && app.notes() >= 3) return true;
  return false;
}

bool fail(char const* reason, int round) {
  std::fprintf(stderr, "round %d: %s\n", round, reason);
  return false;
}

bool round_passes(char const* script_dir, int round) {
  vesmor::verbose_mode(round % 3 == 2);
  destroying = false;
  App* app = new App;
  vesmor::boot(script_dir);
  vesmor::exec_lock();
  QoEvaluatorBase* evaluator = vesmor::get_evaluator();
  bool ran = evaluator && evaluator->interpret_strings(SCRIPT, false);
  vesmor::exec_unlock();
  if (!ran || app->errors() > 0) return fail("the script did not run", round);
  if (!running(*app)) return fail("no ticks or notes", round);
  // Deleted at different moments of the traffic.
  std::this_thread::sleep_for(std::chrono::microseconds(round % 7 * 300));
  delete app;
  if (late_writes > 0) return fail("a write reached the application while it was destroyed", round);
  if (vesmor::get_evaluator()) return fail("the evaluator outlived the application", round);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: deleted_while_running SCRIPT_DIR ROUNDS\n", stderr);
    return 2;
  }
  const int rounds = std::atoi(argv[2]);
  for (int round = 0; round < rounds; ++round)
    if (!round_passes(argv[1], round)) return 1;
  std::printf("%d rounds\n", rounds);
  return 0;
}
