// What telmar's window tests share beyond the headless support: a private folder for the device
// link, programs started as children (the built telmar, vesmor-run), the link's sockets in a
// folder, and a liveness watchdog that waits in real time but records a firing instead of
// aborting.
#ifndef TELMAR_XVFB_PROGRAMS_H
#define TELMAR_XVFB_PROGRAMS_H

#include <signal.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <condition_variable>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

namespace telmar_xvfb {

// A fresh folder with the link folder "link" (mode 0700) in it, removed with what is left.
struct Folder {
  Folder();
  ~Folder();
  std::string path, link;
};

// A program started with its standard output and error in files; ended by its pid and reaped.
class Child {
 public:
  // The longest `wait` waits.
  static constexpr std::chrono::seconds kWaitLimit{60};

  // Starts it with signal `ignored` ignored and the signals `blocked` blocked, when given, as a
  // parent may start it; every other signal has its default action and is unblocked, whatever
  // the test process was started with.
  Child(const std::vector<std::string>& args, const std::string& out, const std::string& err,
        int ignored = 0, const std::vector<int>& blocked = {});
  ~Child();
  // Whether it has ended (reaping it); `status` is then its exit status, 1000 + the signal after
  // a signal.
  bool ended();
  // Waits until it ends, for at most kWaitLimit (a failure: it is killed then), and answers
  // its status.
  int wait();
  void signal(int sig);
  pid_t pid() const { return pid_; }
  std::string out() const;
  std::string err() const;

 private:
  pid_t pid_ = -1;
  int status_ = -1;
  std::string out_, err_;
};

// For its life, SIGINT, SIGTERM and SIGHUP have their default actions in this process, as a test
// that sends one to telmar_main running in it assumes, whatever this process was started with
// (nohup, a script's background job); the actions it found come back after.
class DefaultStopSignals {
 public:
  DefaultStopSignals();
  ~DefaultStopSignals();

 private:
  static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
  struct sigaction had_[std::size(kSignals)];
};

// vesmor-run with the scripts' library, the link folder `link`, ports inside the process, at
// most 20 s after the script, and `script` to run.
std::vector<std::string> vesmor_run(const std::string& link, const std::string& script);

// The sockets "vdev-*.sock" in `dir`.
int sockets_in(const std::string& dir);
// Waits, at most 10 s, until `dir` holds `count` sockets; woken by the folder's changes.
bool sockets_become(const std::string& dir, int count);
// Waits, at most 10 s, until a listing of `dir` names `count` programs: a program publishes its
// title after its socket, so a socket there is not yet a program listed.
bool listed_become(const std::string& dir, std::size_t count);

// What a window manager sends when the user closes the X window `xid`, sent on a connection of
// its own, so from any thread.
void close_window(unsigned long xid);

// Gives the watchdog real waits of a second, which `stop_watchdog` cuts short, and counts its
// firings instead of aborting. The test stops the watchdog before this goes.
class RealTimeWatchdog {
 public:
  RealTimeWatchdog();
  int fired() const { return fired_; }

 private:
  std::mutex m_;
  std::condition_variable woken_cv_;
  bool woken_ = false;
  std::atomic<int> fired_{0};
};

}  // namespace telmar_xvfb

#endif  // TELMAR_XVFB_PROGRAMS_H
