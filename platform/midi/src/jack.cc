// platform/midi: the JACK backend over libjack. The process is one client, "vesmor-<pid>",
// opened when the backend starts and kept, inactive and without ports while no device is open,
// until the backend goes: libjack sets up state of the whole process with a process's first
// client and tears it down with its last, and a thread it makes then can run on freed memory on
// a busy machine. Each open port is a port of that client, named after its device. The client's process
// callback copies each event of an input, with its frame, into the input's ring for the input
// thread (jack_in.cc), and writes what each output's queue holds for the cycle (jack_out.cc).
// When the server shuts the client down, every port fails and, when ports were open on it, the
// layer's failure hook hears it once.
#include "jack.h"

#include <jack/midiport.h>
#include <jack/thread.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <future>
#include <set>
#include <utility>
#include <vector>

namespace platform::midi {

namespace jack {

namespace {

// libjack's threads run with asynchronous cancellation, and a closing client cancels them: the
// cancel could strike anywhere in our callbacks, inside malloc or with a lock half taken. Each
// callback holds cancellation off while it runs, its hold made before anything else. A pending
// cancel acts as the hold ends, inside this destructor: glibc unwinds the thread from there, so
// the destructor must let the unwind pass (a noexcept one would end the process).
class HoldCancel {
 public:
  HoldCancel() { pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &old_); }
  ~HoldCancel() noexcept(false) { pthread_setcancelstate(old_, nullptr); }
  HoldCancel(const HoldCancel&) = delete;
  HoldCancel& operator=(const HoldCancel&) = delete;

 private:
  int old_ = PTHREAD_CANCEL_ENABLE;
};

// libjack writes its requests to the server's socket with write(2): once the server is gone, the
// write raises SIGPIPE on the thread that makes it, whose default action ends the process. A
// thread that makes requests blocks it first, so that the write fails with EPIPE, which libjack
// reports as a failed request; the threads libjack starts from it (the process thread at
// activation, the notification thread at the open) inherit the block. The process's disposition,
// which a host chooses for its own output, stays as it is.
void block_broken_pipe() {
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
}

void route(const char* text) {
  HoldCancel hold;
  trace("jack: %s\n", text);
}

// Every request that changes the graph (a port registered or unregistered, a connection made
// or broken) is followed by a round of notifications to each active client, on the client's
// notification thread: its latency handler, once per direction, then its graph-order callback.
// libjack's latency handler walks the client's list of ports without a lock, and registering or
// unregistering a port changes that list from the thread that asks: an unregister during the
// walk frees the node under it and the process crashes. So a request that changes the graph
// holds the client's request lock until the graph-order callback that ends its round has come;
// the next request of the process then never meets a round of this process's making.
// Activating the client brings about this many rounds.
constexpr std::uint64_t kActivationRounds = 2;

// How long a close may take.
constexpr auto kCloseLimit = std::chrono::seconds(5);

// How long opening a client may take: longer than other requests (its activation, at the first
// device's open, is one of them), since
// a server that has just gone on after a stall, or that a dead client holds up, answers them
// late, and a process that starts then would otherwise find no server.
constexpr auto kOpenLimit = std::chrono::seconds(10);

// Closes of a client left behind, and closes under way. libjack holds a lock of the whole
// process through each, which opening a client takes too: while one has not returned, a new
// open would wait for it without a bound, so none is made.
std::atomic<int> closes_under_way{0};

// Closes a JACK client on a thread of its own, after `first` (which ends what still makes
// requests on the client and waits for a request left unanswered), and waits for the close for
// at most `limit`: true once the client is closed; false when the close has not returned in
// time: the client is then left behind with `state`, what its callbacks use, which the thread
// keeps until the close returns, if ever.
bool close_client(jack_client_t* client, std::function<void()> first, std::shared_ptr<void> state,
                  std::chrono::milliseconds limit) {
  std::promise<void> closed;
  std::future<void> done = closed.get_future();
  closes_under_way.fetch_add(1, std::memory_order_acq_rel);
  std::thread closer([client, first = std::move(first), state = std::move(state),
                      closed = std::move(closed)]() mutable {
    block_broken_pipe();
    first();
    jack_client_close(client);
    closes_under_way.fetch_sub(1, std::memory_order_acq_rel);
    closed.set_value();
  });
  if (done.wait_for(limit) == std::future_status::ready) {
    closer.join();
    return true;
  }
  closer.detach();
  return false;
}

// An open of a client on a thread of its own, and what it answered.
struct Opening {
  std::mutex m;
  std::condition_variable done;
  bool answered = false;
  jack_client_t* client = nullptr;
  jack_status_t status{};
};

// The open left behind (see `open_client`), until a later open takes its client. Never
// destroyed: its thread may answer while the process ends.
struct LeftBehind {
  std::mutex m;
  std::shared_ptr<Opening> opening;  // guarded by `m`
};
LeftBehind& left_behind() {
  static auto* const left = new LeftBehind;
  return *left;
}

// Opens the client `name` on a thread of its own and waits for it for at most `limit`: the
// client, or null with why in `failure` when no server answers (traced). libjack waits for a
// server that accepted the connection but does not answer (a stopped one) without a bound: an
// open that has not returned in time is left to its thread. libjack holds a lock of the whole
// process through it, which a new open would wait for, so none is made until it returns; the
// client it then makes is the next open's, which closing it would risk: libjack cancels the
// thread that reads the server's notifications, which a newly opened client's may be handling
// with another lock of the process held, and every later close would wait for that lock.
jack_client_t* open_client(const std::string& name, std::chrono::milliseconds limit,
                           const char*& failure) {
  LeftBehind& left = left_behind();
  std::shared_ptr<Opening> opening;
  {
    std::lock_guard lk(left.m);
    if (left.opening) {
      std::lock_guard answered(left.opening->m);
      if (!left.opening->answered) {
        trace("jack: an earlier client has not opened yet; no new client is opened\n");
        failure = open_left_behind;
        return nullptr;
      }
      if (left.opening->client) {
        trace("jack: the client whose open was left behind is taken\n");
        opening = left.opening;
      }
      left.opening.reset();
    }
  }
  if (opening) return opening->client;
  opening = std::make_shared<Opening>();
  // The thread traces nothing: once left behind, it may outlive the log hook's owner.
  std::thread opener([opening, name] {
    block_broken_pipe();
    jack_status_t status{};
    jack_client_t* client = jack_client_open(name.c_str(), JackNoStartServer, &status);
    std::lock_guard lk(opening->m);
    opening->answered = true;
    opening->client = client;
    opening->status = status;
    opening->done.notify_one();
  });
  std::unique_lock lk(opening->m);
  if (opening->done.wait_for(lk, limit, [&] { return opening->answered; })) {
    lk.unlock();
    opener.join();
    if (!opening->client) {
      // libjack sets JackServerFailed when it finds no server to connect to; other failures
      // (its listener for notifications, shared memory, a server of another version) come from a
      // server that runs.
      const bool none = (opening->status & JackServerFailed) != 0;
      trace("jack: %s (status 0x%x)\n", none ? "no server answers" : "the client does not open",
            static_cast<unsigned>(opening->status));
      failure = none ? no_server : client_not_opened;
    }
    return opening->client;
  }
  lk.unlock();
  opener.detach();
  {
    std::lock_guard held(left.m);
    left.opening = opening;
  }
  trace("jack: the server does not answer the opening of a client; the open is left behind\n");
  failure = server_silent;
  return nullptr;
}

}  // namespace

void WalkGate::want() {
  std::lock_guard lk(m_);
  state_ = State::wanted;
  taker_ = 0;
  done_ = false;
}

bool WalkGate::wait_held(sys::TimePoint deadline) {
  std::unique_lock lk(m_);
  if (changed_.wait_until(lk, deadline, [&] { return state_ != State::wanted; }))
    return state_ == State::held;
  state_ = State::idle;
  return false;
}

bool WalkGate::taking_out(pid_t taker) {
  std::lock_guard lk(m_);
  if (state_ != State::held) return false;
  taker_ = taker;
  changed_.notify_all();
  return true;
}

void WalkGate::taken_out() {
  std::lock_guard lk(m_);
  done_ = true;
  changed_.notify_all();
}

void WalkGate::hold() {
  std::unique_lock lk(m_);
  if (state_ != State::wanted) return;
  state_ = State::held;
  changed_.notify_all();
  const auto deadline = sys::now() + std::chrono::milliseconds(1500);
  while (!done_ && sys::now() < deadline) {
    if (taker_ != 0 && waits_in_read(taker_)) break;
    changed_.wait_for(lk, std::chrono::microseconds(100));
  }
  state_ = State::idle;
}

std::string task_folder = "/proc/self/task";

namespace {

// What `task_folder` tells of the thread `thread`: the number of the system call it waits in;
// nothing while it runs ("running") or when it cannot be read.
std::optional<long> system_call(pid_t thread) {
  const std::string path = task_folder + "/" + std::to_string(thread) + "/syscall";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char text[32] = {};
  const ssize_t got = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (got <= 0) return std::nullopt;
  char* end = nullptr;
  const long call = std::strtol(text, &end, 10);
  if (end == text) return std::nullopt;
  return call;
}

}  // namespace

bool waits_in_read(pid_t thread) { return system_call(thread) == SYS_read; }

// The calling thread, reading its own entry, is seen in that read.
bool threads_watchable() { return waits_in_read(static_cast<pid_t>(syscall(SYS_gettid))); }

void raise_to_real_time(jack_client_t* client, pthread_t thread, std::string_view name) {
  const int server = jack_client_real_time_priority(client);
  const int name_size = static_cast<int>(name.size());
  if (server <= 0)
    trace("jack: the server does not run real time; %.*s runs as it is\n", name_size, name.data());
  else if (jack_acquire_real_time_scheduling(thread, server - 1) == 0)
    trace("jack: %.*s runs real time at priority %d\n", name_size, name.data(), server - 1);
  else
    trace("jack: real-time scheduling refused; %.*s runs as it is\n", name_size, name.data());
}

std::unique_ptr<Client> Client::open(const char*& failure) {
  static std::once_flag routed;
  std::call_once(routed, [] {
    jack_set_error_function(&route);
    jack_set_info_function(&route);
  });
  if (closes_under_way.load(std::memory_order_acquire) > 0) {
    trace("jack: an earlier client has not closed yet; no new client is opened\n");
    failure = close_left_behind;
    return nullptr;
  }
  jack_client_t* handle = open_client(client_name(), kOpenLimit, failure);
  if (!handle) return nullptr;
  std::unique_ptr<Client> client(new Client(handle));
  jack_set_process_callback(handle, &Client::process, client.get());
  jack_on_shutdown(handle, &Client::shut_down, client.get());
  jack_set_graph_order_callback(handle, &Client::graph_order, client.get());
  jack_set_port_connect_callback(handle, &Client::port_connect, client.get());
  jack_set_latency_callback(handle, &Client::latency, client.get());
  // The client, built, is handed to libjack's threads, which call its callbacks: each takes it
  // over first (ThreadSanitizer does not see how libjack hands it on).
  hand_over(client.get());
  raise_to_real_time(handle, client->inputs_.native_handle(), "the input thread");
  return client;
}

bool Client::activate(const char** why) {
  if (active()) return true;
  // No process callback runs: the cycles the client was out of are no gap of its inputs.
  take_over(&cycle_order);
  clock_ = {};
  gaps_ = {};
  hand_over(this);
  const std::uint64_t before = rounds_.load(std::memory_order_acquire);
  // An activation the server grants only after this gave up on it would leave the client in
  // every cycle of the server with no port in use, and `active_` false, so that nothing
  // deactivates it: a run stopped then would hold up every other client of a synchronous server.
  // The request's thread deactivates it then, before the answer counts as come; until then no
  // request is made on the client, so no port can be in use.
  const std::optional<int> activated = change_graph(
      [c = client_] { return jack_activate(c); }, std::chrono::seconds(2), [c = client_] {
        if (jack_deactivate(c) == 0)
          trace("jack: the client, activated after the open gave up, is deactivated\n");
        else
          trace("jack: the client, activated after the open gave up, does not deactivate\n");
      });
  if (activated != 0) {
    // Refused, the server answered; left unanswered, it does not answer (it stopped meanwhile).
    trace("jack: the client does not activate: %s\n", activated ? server_refused : server_silent);
    if (why) *why = activated ? not_activated : server_silent;
    return false;
  }
  wait_until([&] { return rounds_.load(std::memory_order_acquire) >= before + kActivationRounds; });
  active_.store(true, std::memory_order_release);
  return true;
}

void Client::rest() {
  {
    std::lock_guard lk(retired_m_);
    if (!active() || in_use_.load(std::memory_order_acquire) > 0 || !retired_.empty()) return;
  }
  // No port can be handed out meanwhile (`requests_m_` is held), nor, with none in use, retired.
  if (!answering()) return;
  if (request([c = client_] { return jack_deactivate(c); }, std::chrono::seconds(2)) == 0)
    active_.store(false, std::memory_order_release);
  else
    trace("jack: the client does not deactivate: %s\n", refusal());
}

void Client::close(std::unique_ptr<Client> client) {
  Client& c = *client;
  auto first = [&c] {
    c.stop_retiring();
    std::shared_future<int> unanswered;
    {
      std::lock_guard lk(c.requests_m_);
      unanswered = c.unanswered_;
    }
    if (unanswered.valid()) unanswered.wait();
  };
  // A server that runs no cycle (a stopped one) answers no request: the close is not waited
  // for, so that it costs the end of a run nothing. One that went away answers at once. An
  // inactive client's close is needed by nothing but a later client of the process of the same
  // name: a server that ran no cycle for a tenth of a second is not waited for.
  const auto patience =
      c.active() ? std::chrono::milliseconds(1000) : std::chrono::milliseconds(100);
  const auto limit =
      c.gone() || c.runs_cycles(patience) ? kCloseLimit : std::chrono::milliseconds(0);
  if (!close_client(c.client_, first, std::shared_ptr<Client>(std::move(client)), limit))
    trace("jack: the JACK client does not close; it is left behind\n");
}

void Client::abandon(std::unique_ptr<Client> client) {
  client->stop_retiring();
  // Never destroyed: libjack's threads call the clients' callbacks until the process ends.
  static auto* const abandoned = new std::vector<std::unique_ptr<Client>>;
  static auto* const abandoned_m = new std::mutex;
  std::lock_guard lk(*abandoned_m);
  abandoned->push_back(std::move(client));
  trace("jack: a client whose request went unanswered is left open, idle, until the process "
        "ends\n");
}

bool Client::runs_cycles(std::chrono::milliseconds patience) const {
  const jack_nframes_t before = jack_last_frame_time(client_);
  const jack_nframes_t period = jack_get_buffer_size(client_);
  // Two: one may have been under way when the server stopped. Frame counts wrap.
  return wait_until(
      [&] { return static_cast<jack_nframes_t>(jack_last_frame_time(client_) - before) >= 2 * period; },
      last_cycle() + patience);
}

sys::TimePoint Client::last_cycle() const {
  const sys::TimePoint own = last_cycle_.load(std::memory_order_acquire);
  jack_nframes_t frames = 0;
  jack_time_t began = 0, next = 0;
  float period = 0;
  if (jack_get_cycle_times(client_, &frames, &began, &next, &period) != 0) return own;
  // The timer runs on JACK's clock; its age is carried over to ours. After a long stop the
  // server's estimate of a cycle's start lags behind for a while: never later than our own.
  const jack_time_t now = jack_get_time();
  const auto age = std::chrono::microseconds(now > began ? now - began : 0);
  return std::max(own, sys::now() - std::chrono::duration_cast<sys::Duration>(age));
}

std::optional<int> Client::change_graph(std::function<int()> make,
                                        std::chrono::milliseconds limit,
                                        std::function<void()> undo) {
  const std::uint64_t before = rounds_.load(std::memory_order_acquire);
  const std::optional<int> error = request(std::move(make), limit, std::move(undo));
  if (error == 0) wait_until([&] { return rounds_.load(std::memory_order_acquire) > before; });
  return error;
}

std::optional<int> Client::request(std::function<int()> make, std::chrono::milliseconds limit,
                                   std::function<void()> undo) {
  // The socket is the unanswered request's until `answering` sees its answer.
  if (deaf_.load(std::memory_order_acquire)) return std::nullopt;
  auto answer = std::make_shared<std::promise<int>>();
  std::shared_future<int> result = answer->get_future().share();
  // Who owns the outcome: whichever of the answer and the caller's giving up marks it first.
  enum Turn { waiting, answered, given_up };
  auto turn = std::make_shared<std::atomic<Turn>>(waiting);
  std::thread asking([make = std::move(make), undo = std::move(undo), answer, turn] {
    block_broken_pipe();
    const int granted = make();
    if (turn->exchange(answered, std::memory_order_acq_rel) == given_up && granted == 0 && undo)
      undo();
    answer->set_value(granted);
  });
  if (result.wait_for(limit) != std::future_status::ready &&
      turn->exchange(given_up, std::memory_order_acq_rel) == waiting) {
    asking.detach();
    unanswered_ = std::move(result);
    deaf_.store(true, std::memory_order_release);
    trace("jack: the server does not answer a request; no more requests are made\n");
    return std::nullopt;
  }
  asking.join();
  return result.get();
}

bool Client::answering() {
  // A request answered late (another client stopped for a while held the server up) has freed
  // the socket: requests are made again.
  if (deaf_.load(std::memory_order_acquire) && unanswered_.valid() &&
      unanswered_.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
    unanswered_ = {};
    if (unanswered_port_ && *unanswered_port_) kept_.push_back(*unanswered_port_);
    unanswered_port_.reset();
    deaf_.store(false, std::memory_order_release);
    refusing_.store(false);
    trace("jack: the server answered the request it had left; requests are made again\n");
  }
  if (wait_until([&] { return !stalled(); }, stall_began_.load() + std::chrono::seconds(1)))
    return true;
  if (!gone() && !deaf_.load(std::memory_order_acquire) && !refusing_.exchange(true))
    trace("jack: the server runs no process cycle; no request is made until it runs one\n");
  return false;
}

const char* Client::not_answering() {
  std::lock_guard lk(requests_m_);
  return answering() ? nullptr : refusal();
}

const char* Client::refusal() const {
  if (gone()) return server_gone;
  if (deaf_.load(std::memory_order_acquire)) return server_silent;
  return no_cycles;
}

jack_port_t* Client::register_port(const std::string& name, unsigned long flags,
                                   const std::string& peer, const char** why) {
  std::lock_guard lk(requests_m_);
  jack_port_t* port = nullptr;
  if (!answering()) {
    trace("jack: the port %s does not register: %s\n", name.c_str(), refusal());
    if (why) *why = refusal();
  } else if (activate(why)) {
    port = find_or_register(name, flags, peer, why);
  }
  if (port)
    in_use_.fetch_add(1, std::memory_order_acq_rel);
  else
    rest();
  return port;
}

jack_port_t* Client::find_or_register(const std::string& name, unsigned long flags,
                                      const std::string& peer, const char** why) {
  if (answering()) {
    if (jack_port_t* back = take_back(name, flags, peer, !threads_watchable())) return back;
    if (jack_port_t* kept = take_kept(name, flags)) return kept;
  }
  const char* failure = answering() ? server_refused : refusal();
  std::string numbered = name;
  for (int k = 2; k <= 100 && failure == server_refused; ++k) {
    // The request's thread keeps what it writes to: it may outlive this call.
    auto port = std::make_shared<jack_port_t*>(nullptr);
    const std::optional<int> error = change_graph([c = client_, numbered, flags, port] {
      *port = jack_port_register(c, numbered.c_str(), JACK_DEFAULT_MIDI_TYPE, flags, 0);
      return *port ? 0 : -1;
    });
    if (!error) {
      unanswered_port_ = port;
      failure = gone() ? server_gone : server_silent;
      break;
    }
    if (*error == 0) return *port;
    const std::string full = std::string(jack_get_client_name(client_)) + ":" + numbered;
    // A server going away refuses requests before it shuts the client down; it runs no more
    // cycles either.
    settle();
    if (stalled()) {
      failure = refusal();
      break;
    }
    if (!jack_port_by_name(client_, full.c_str())) break;
    numbered = name + " " + std::to_string(k);
  }
  // A burst of opens under new names fills the server's table with ports retired meanwhile.
  if (failure == server_refused)
    if (jack_port_t* back = take_back(name, flags, peer, true)) return back;
  trace("jack: the port %s does not register: %s\n", name.c_str(), failure);
  if (why) *why = failure;
  return nullptr;
}

void Client::add(Port* port) {
  if (port->ring) inputs_.add(port);
  ports_.add(port);
  served_.fetch_add(1, std::memory_order_acq_rel);
}

void Client::remove(Port* port) {
  served_.fetch_sub(1, std::memory_order_acq_rel);
  ports_.remove(port);
  if (port->ring) inputs_.remove(port);
}

void Client::retire(jack_port_t* port, std::string peer) {
  std::lock_guard lk(retired_m_);
  in_use_.fetch_sub(1, std::memory_order_acq_rel);
  retired_.push_back({port, std::move(peer), sys::now() + kRetiredGrace});
  if (!retirer_.joinable()) retirer_ = std::thread(&Client::retire_ports, this);
  retired_changed_.notify_one();
}

void Client::retire_ports() {
  block_broken_pipe();
  std::unique_lock lk(retired_m_);
  for (;;) {
    retired_changed_.wait(lk, [&] { return retiring_ends_ || !retired_.empty(); });
    if (retiring_ends_) return;
    // A copy: an open may take the port back, and the entry with it, while this waits.
    const sys::TimePoint until = retired_.front().until;
    if (retired_changed_.wait_until(lk, until, [&] { return retiring_ends_; })) return;
    // The request lock comes first (see `retired_m_`); a port taken back meanwhile by an open
    // of its name is gone from the list.
    lk.unlock();
    std::lock_guard requests(requests_m_);
    lk.lock();
    if (retiring_ends_ || retired_.empty() || retired_.front().until > sys::now()) continue;
    Retired retired = std::move(retired_.front());
    retired_.pop_front();
    lk.unlock();
    const bool given_up = give_up(retired.port);
    lk.lock();
    if (!given_up) {
      retired.until = sys::now() + kRetiredGrace;
      retired_.push_back(std::move(retired));
    }
    lk.unlock();
    rest();
    lk.lock();
  }
}

void Client::stop_retiring() {
  {
    std::lock_guard lk(retired_m_);
    retiring_ends_ = true;
  }
  retired_changed_.notify_all();
  if (retirer_.joinable() && retirer_.get_id() != std::this_thread::get_id()) retirer_.join();
}

bool Client::give_up(jack_port_t* port) {
  // The port leaves its connections first: a peer that mixes a port into its input in the cycle
  // the port is unregistered drops every event of that cycle on that input, other ports' too.
  // One that cannot leave them is kept as it is, or waits for the server; its buffer stays
  // clear.
  if (!answering()) {
    if (answers_later()) return false;
    kept_.push_back(port);
    return true;
  }
  if (jack_port_connected(port) > 0) {
    const std::optional<int> left =
        change_graph([c = client_, port] { return jack_port_disconnect(c, port); });
    if (left != 0 && answers_later()) {
      trace("jack: a closed port stays registered until the server answers: %s\n", refusal());
      return false;
    }
    if (left != 0) {
      trace("jack: a closed port stays registered, kept for another device: %s\n",
            left ? "its connections are not broken" : refusal());
      kept_.push_back(port);
      return true;
    }
  }
  // Asked at each port: the process may have no descriptor left to read its threads now.
  if (!threads_watchable()) {
    kept_.push_back(port);
    return true;
  }
  // No cycle may touch it once unregistered. Its buffer stays clear: the cycles that
  // `answering` or the output's close saw run since the last write cleared it; and it has no
  // connection left.
  ports_.forget(port);
  if (unregister_held(port)) return true;
  if (gone()) {
    trace("jack: a closed port stays registered, kept for another device: %s\n", refusal());
    kept_.push_back(port);
    return true;
  }
  // A busy machine can hold the notification thread up past its bound, as it can the server.
  if (answers_later())
    trace("jack: a closed port stays registered until the server answers: %s\n", refusal());
  else
    trace("jack: a closed port stays registered until it is tried again: the notification "
          "thread was not held in time\n");
  return false;
}

// The request's thread takes the port out while the notification thread is held (WalkGate):
// a recomputation of latencies, asked on a thread of its own, brings a notification to hold it
// in, unless another client's change of the graph brought one first. The two requests share
// the client's socket: the unregister is written once the recomputation's is, and each thread
// may read the other's answer, so the result is taken from both.
bool Client::unregister_held(jack_port_t* port) {
  // Either the request's thread takes the port out or, once the request is left unanswered,
  // this thread leaves it registered: never both.
  enum Fate { undecided, taken, left };
  auto fate = std::make_shared<std::atomic<Fate>>(undecided);
  change_graph([c = client_, gate = walk_gate_, port, fate] {
    gate->want();
    auto recomputer = std::make_shared<std::atomic<pid_t>>(0);
    auto recomputed = std::async(std::launch::async, [c, recomputer] {
      recomputer->store(static_cast<pid_t>(syscall(SYS_gettid)));
      return jack_recompute_total_latencies(c);
    });
    // The recomputation's request is written whole once its thread waits for the answer.
    const auto written = [&] {
      const pid_t thread = recomputer->load();
      return recomputed.wait_for(std::chrono::seconds(0)) == std::future_status::ready ||
             (thread != 0 && waits_in_read(thread));
    };
    const auto limit = sys::now() + std::chrono::seconds(1);
    bool held = gate->wait_held(limit);
    while (held && !written()) {
      held = sys::now() < limit;
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    int error = -1;
    Fate expected = undecided;
    if (held && gate->taking_out(static_cast<pid_t>(syscall(SYS_gettid))) &&
        fate->compare_exchange_strong(expected, taken))
      error = jack_port_unregister(c, port);
    gate->taken_out();
    return recomputed.get() != 0 ? -1 : error;
  });
  Fate expected = undecided;
  return !fate->compare_exchange_strong(expected, left);
}

jack_port_t* Client::take_back(const std::string& name, unsigned long flags,
                               const std::string& peer, bool any) {
  Retired back;
  {
    std::lock_guard lk(retired_m_);
    const auto direction = [&](const Retired& retired) {
      return (jack_port_flags(retired.port) & flags) != 0;
    };
    auto found = std::find_if(retired_.begin(), retired_.end(), [&](const Retired& retired) {
      return direction(retired) && jack_port_short_name(retired.port) == name;
    });
    if (found == retired_.end() && any)
      found = std::find_if(retired_.begin(), retired_.end(), direction);
    if (found == retired_.end()) return nullptr;
    back = std::move(*found);
    retired_.erase(found);
  }
  // Under its own name the port is the same device's again, as others connected it.
  const bool same = jack_port_short_name(back.port) == name;
  if (same ? leave_peer(back.port, back.peer, peer) : reuse(back.port, name)) return back.port;
  kept_.push_back(back.port);
  return nullptr;
}

bool Client::leave_peer(jack_port_t* port, const std::string& was, const std::string& peer) {
  if (was == peer || !jack_port_connected_to(port, was.c_str())) return true;
  const std::string own = jack_port_name(port);
  const bool input = (jack_port_flags(port) & JackPortIsInput) != 0;
  return change_graph([c = client_, from = input ? was : own, to = input ? own : was] {
           return jack_disconnect(c, from.c_str(), to.c_str());
         }) == 0;
}

jack_port_t* Client::take_kept(const std::string& name, unsigned long flags) {
  const auto direction = [&](jack_port_t* port) { return (jack_port_flags(port) & flags) != 0; };
  auto found = std::find_if(kept_.begin(), kept_.end(), [&](jack_port_t* port) {
    return direction(port) && jack_port_short_name(port) == name;
  });
  if (found == kept_.end()) found = std::find_if(kept_.begin(), kept_.end(), direction);
  if (found == kept_.end()) return nullptr;
  jack_port_t* port = *found;
  if (!reuse(port, name)) return nullptr;
  kept_.erase(found);
  return port;
}

// Under another name the port serves another device: its connections were the closed one's.
// The server renames a port to a name another port has, and then connects either by that name.
bool Client::reuse(jack_port_t* port, const std::string& name) {
  const bool same = jack_port_short_name(port) == name;
  const std::string full = std::string(jack_get_client_name(client_)) + ":" + name;
  if (!same && jack_port_by_name(client_, full.c_str())) return false;
  if (jack_port_connected(port) > 0 &&
      change_graph([c = client_, port] { return jack_port_disconnect(c, port); }) != 0)
    return false;
  return same ||
         request([c = client_, port, name] { return jack_port_rename(c, port, name.c_str()); },
                 std::chrono::seconds(2)) == 0;
}

bool Client::connect(const std::string& from, const std::string& to, const char** why) {
  const char* failure = nullptr;
  {
    std::lock_guard lk(requests_m_);
    if (!answering()) {
      failure = refusal();
    } else {
      const std::optional<int> error = change_graph([c = client_, from, to] {
        const int error = jack_connect(c, from.c_str(), to.c_str());
        return error == EEXIST ? 0 : error;
      });
      if (!error) {
        failure = gone() ? server_gone : server_silent;
      } else if (*error != 0) {
        settle();
        failure = stalled() ? refusal() : server_refused;
      }
    }
  }
  if (failure) {
    trace("jack: %s does not connect to %s: %s\n", from.c_str(), to.c_str(), failure);
    if (why) *why = failure;
    return false;
  }
  settle();
  return true;
}

bool Client::connect_input(const std::string& from, const std::string& to) {
  const auto loop = outputs_into(from.substr(0, from.find(':')));
  if (loop.empty()) return connect(from, to);
  output_holds_.fetch_add(1, std::memory_order_acq_rel);
  for (const auto& [out, in] : loop) break_connection(out, in);
  const bool connected = connect(from, to);
  for (const auto& [out, in] : loop) connect(out, in);
  output_holds_.fetch_sub(1, std::memory_order_acq_rel);
  return connected;
}

std::vector<std::pair<std::string, std::string>> Client::outputs_into(
    const std::string& other) const {
  std::vector<std::pair<std::string, std::string>> found;
  const std::string own = "^" + std::string(jack_get_client_name(client_)) + ":";
  const char** outputs = jack_get_ports(client_, own.c_str(), JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput);
  for (const char** out = outputs; out && *out; ++out) {
    jack_port_t* port = jack_port_by_name(client_, *out);
    const char** peers = port ? jack_port_get_all_connections(client_, port) : nullptr;
    for (const char** in = peers; in && *in; ++in)
      if (std::string_view(*in).substr(0, other.size() + 1) == other + ":")
        found.emplace_back(*out, *in);
    jack_free(peers);
  }
  jack_free(outputs);
  return found;
}

bool Client::break_connection(const std::string& from, const std::string& to) {
  std::optional<int> error;
  {
    std::lock_guard lk(requests_m_);
    if (answering())
      error = change_graph(
          [c = client_, from, to] { return jack_disconnect(c, from.c_str(), to.c_str()); });
  }
  if (error == 0) return true;
  trace("jack: %s does not disconnect from %s\n", from.c_str(), to.c_str());
  return false;
}

void Client::settle() {
  if (stalled()) return;  // no cycle is to come
  const std::uint64_t now = cycles_.load(std::memory_order_acquire);
  if (wait_until([&] { return cycles_.load(std::memory_order_acquire) >= now + 2; }) || stalled())
    return;
  // Its start first: a request that sees the stall reads when it began.
  stall_began_.store(sys::now());
  refusing_.store(false);
  stalled_at_.store(cycles_.load(std::memory_order_acquire), std::memory_order_release);
  trace("jack: the server ran no process cycle for a second\n");
}

// Real time: reads the ports without a lock, copies each input event into its port's ring and
// drains each output's queue; the input thread is woken when an event came, or when cycles in
// which an input listened were missed before this one. Every gap is marked in the inputs'
// rings, so that no message is built across it.
int Client::process(jack_nframes_t frames, void* self) {
  HoldCancel hold;
  take_over(self);
  cycle_begins();
  auto& client = *static_cast<Client*>(self);
  const jack_nframes_t start = jack_last_frame_time(client.client_);
  const std::uint64_t missed = client.clock_.missed(start, frames);
  const bool gap = missed != 0;
  bool news = false;  // something for the input thread
  bool listening = false;
  const bool held = client.output_holds_.load(std::memory_order_acquire) > 0;
  for (Port* port : client.ports_.enter()) {
    void* buffer = jack_port_get_buffer(port->port, frames);
    if (!port->queue && !port->ring) {
      jack_midi_clear_buffer(buffer);
      continue;
    }
    if (port->queue) {
      if (held)
        jack_midi_clear_buffer(buffer);
      else
        port->queue->drain(buffer, start, frames);
      continue;
    }
    listening |= port->listening.load(std::memory_order_acquire);
    if (gap) port->ring->gap();
    const jack_nframes_t count = jack_midi_get_event_count(buffer);
    for (jack_nframes_t i = 0; i < count; ++i) {
      jack_midi_event_t event;
      if (jack_midi_event_get(&event, buffer, i) == 0)
        news |= port->ring->put(event.buffer, event.size, start + event.time);
    }
  }
  client.ports_.leave();
  if (const std::uint64_t lost = client.gaps_.lost(missed, listening)) {
    client.inputs_.missed(lost);
    news = true;
  }
  if (news) client.inputs_.wake();
  client.last_cycle_.store(sys::now(), std::memory_order_release);
  client.cycles_.fetch_add(1, std::memory_order_release);
  cycle_ends();
  return 0;
}

int Client::graph_order(void* self) {
  HoldCancel hold;
  take_over(self);
  // This runs on libjack's notification thread, which a close cancels. libjack starts it with
  // asynchronous cancellation, so a cancel could strike while it holds a lock of the whole
  // process (it does while it handles another client's arrival or leaving), and every later
  // close of the process would wait for that lock for ever. Deferred, the cancel acts where the
  // thread waits for the next notification, or unwinds it through its locks' releases.
  pthread_setcanceltype(PTHREAD_CANCEL_DEFERRED, nullptr);
  static_cast<Client*>(self)->rounds_.fetch_add(1, std::memory_order_release);
  return 0;
}

// Runs on libjack's notification thread, for every connection in the graph made or broken: an
// input of the client listens while it has one, whoever made it (its own connect, a user by
// hand, a patchbay as the port appeared) and whoever broke the others. The connections are kept
// here from the client's activation on, not asked of libjack (jack_port_connected): the graph a
// client reads may not show the change yet when it is told. A connection is kept when it leads
// into a port of the client; a broken one is let go whatever its port has become since.
void Client::port_connect(jack_port_id_t from, jack_port_id_t to, int made, void* self) {
  HoldCancel hold;
  take_over(self);
  auto& client = *static_cast<Client*>(self);
  jack_port_t* port = jack_port_by_id(client.client_, to);
  if (port && (!made || jack_port_is_mine(client.client_, port)))
    client.ports_.connection(port, from, made != 0);
}

// Runs on libjack's notification thread after its walk of the client's ports in each
// notification of a latency recomputation, in place of libjack's own spreading of latencies
// across the client's ports (an input's latency says nothing of an output's here): an
// unregister under way holds the thread here (see Client::unregister).
void Client::latency(jack_latency_callback_mode_t, void* self) {
  HoldCancel hold;
  take_over(self);
  pthread_setcanceltype(PTHREAD_CANCEL_DEFERRED, nullptr);
  static_cast<Client*>(self)->walk_gate_->hold();
}

// The layer's failure hook hears of it when ports were open on the client: a client kept
// without ports has no device to fail.
void Client::shut_down(void* self) {
  HoldCancel hold;
  take_over(self);
  auto& client = *static_cast<Client*>(self);
  client.gone_.store(true, std::memory_order_release);
  trace("jack: the server shut the client down\n");
  if (client.served_.load(std::memory_order_acquire) > 0) notify_failure("jack");
}

namespace {

// An input port as the client serves it, with the ring its events wait in.
struct InputRecord : Port {
  InputRing events;
};

// The backend: the client while it is needed, and the peers of the open inputs.
class Backend final : public midi::Backend,
                      public Owner,
                      public std::enable_shared_from_this<Backend> {
 public:
  // Opens the client now, which tells whether a server answers, and keeps it.
  bool start() {
    std::lock_guard lk(m_);
    return acquire() != nullptr;
  }

  std::vector<std::string> port_names(Direction direction) override {
    std::lock_guard lk(m_);
    return listing(direction);
  }

  Opened<InputPort> open_in(unsigned index, Listener& listener, std::string_view device) override {
    std::unique_lock lk(m_);
    const std::vector<std::string> ports = listing(Direction::in);
    if (index >= ports.size()) return {nullptr, no_port(Direction::in, ports.size())};
    const std::string peer = ports[index];
    if (open_inputs_.contains(peer)) return {nullptr, Status::failure(device_already_allocated)};
    const std::string name = std::string(device) + " in";
    const char* why = nullptr;
    jack_port_t* port = take_port(name, JackPortIsInput, peer, why);
    if (!port) return {nullptr, not_registered(name, why)};
    open_inputs_.insert(peer);
    Client& client = *client_;
    lk.unlock();

    // The port is served from now on, and connected to the peer once it delivers. It listens
    // while it has a connection, as the client is told of each (Client::port_connect): its own,
    // or one made by anyone else, also before it was served; a user who breaks them all by hand
    // leaves it not listening.
    auto record = std::make_shared<InputRecord>();
    record->port = port;
    record->ring = &record->events;
    auto in = std::make_unique<InputPort>(
        listener,
        [self = shared_from_this(), &client, record, peer] {
          client.remove(record.get());
          // A server stopped since the last request is found here, before a request waits
          // for it.
          client.settle();
          {
            std::lock_guard lk(self->m_);
            self->open_inputs_.erase(peer);
          }
          self->release(client, record->port, peer);
        },
        [&client, record, peer] { client.connect_input(peer, jack_port_name(record->port)); });
    record->input = in.get();
    client.add(record.get());
    return {std::move(in), {}};
  }

  Opened<OutputPort> open_out(unsigned index, std::string_view device) override {
    std::unique_lock lk(m_);
    const std::vector<std::string> ports = listing(Direction::out);
    if (index >= ports.size()) return {nullptr, no_port(Direction::out, ports.size())};
    const std::string peer = ports[index];
    const std::string name = std::string(device) + " out";
    const char* why = nullptr;
    jack_port_t* port = take_port(name, JackPortIsOutput, peer, why);
    if (!port) return {nullptr, not_registered(name, why)};
    Client& client = *client_;
    lk.unlock();

    // The port is connected once the process callback has written its buffer: a peer whose
    // input mixes an unwritten buffer in loses every message of the cycle, also other ports'.
    std::unique_ptr<OutputPort> out = output(shared_from_this(), client, port, peer);
    client.settle();
    const std::string own = jack_port_name(port);
    if (!client.connect(own, peer, &why))
      return {nullptr, Status::failure(std::string(io_error) + ": " + own +
                                       " does not connect to " + peer + ": " + why)};
    return {std::move(out), {}};
  }

  void raise_to_real_time(pthread_t thread, std::string_view name) override {
    std::lock_guard lk(m_);
    if (client_) jack::raise_to_real_time(client_->get(), thread, name);
  }

  // No port is open: every device holds the backend. Each client closes, also one that left a
  // request unanswered, once it is answered: a client left open would keep its name, and the
  // ports it kept, from a backend made after this one.
  ~Backend() override {
    for (Former& former : former_) Client::close(std::move(former.client));
    if (client_) Client::close(std::move(client_));
  }

  // A port of the client is retired under `m_`, so that no open replaces the client meanwhile
  // (see `acquire`). A replaced client whose last port this was goes, as at the end.
  void release(Client& client, jack_port_t* port, const std::string& peer) override {
    std::lock_guard lk(m_);
    if (&client == client_.get()) {
      --ports_;
      client.retire(port, peer);
      return;
    }
    const auto former = std::find_if(former_.begin(), former_.end(),
                                     [&](const Former& f) { return f.client.get() == &client; });
    if (--former->ports > 0 || former->client->gone()) return;
    end(std::move(former->client));
    former_.erase(former);
  }

 private:
  // The client, opened when there is none. One that cannot be used is replaced:
  // - one the server shut down, by a close and then an open, once no client of the process has
  //   a port open: at the next open libjack itself closes and frees every client of the
  //   process left from a server that went away, whatever still uses it; so every such client
  //   is closed first, and none is opened while a port of one is open;
  // - one that left a request unanswered while the server runs cycles (a stopped server would
  //   leave the open unanswered too), by an open, which, when the server answers it, takes the
  //   place of the old one; the old one keeps the ports open on it until their devices close
  //   them, and then goes (see `end`).
  // Null, with why in `unreachable_`, when none opens. `m_` is held.
  Client* acquire() {
    unreachable_ = nullptr;
    if (client_ && client_->gone()) {
      const bool in_use = ports_ > 0 || std::any_of(former_.begin(), former_.end(),
                                                     [](const Former& f) { return f.ports > 0; });
      if (in_use) return client_.get();
      for (Former& former : former_) Client::close(std::move(former.client));
      former_.clear();
      Client::close(std::move(client_));
    }
    if (!client_) {
      client_ = Client::open(unreachable_);
    } else if (client_->deaf() && client_->runs_cycles()) {
      if (std::unique_ptr<Client> fresh = Client::open(unreachable_)) {
        std::unique_ptr<Client> old = std::exchange(client_, std::move(fresh));
        if (ports_ == 0)
          end(std::move(old));
        else
          former_.push_back({std::move(old), ports_});
        ports_ = 0;
      }
    }
    return client_.get();
  }

  // A client the backend no longer uses while it runs goes: closed, or, when it left a request
  // unanswered that the server has not answered since, left open and idle until the process
  // ends. libjack
  // closes a client with a request of its own on the same socket, whose answer the unanswered
  // request's thread may read instead, and holds a lock of the whole process while it waits:
  // no client of the process would open again.
  static void end(std::unique_ptr<Client> client) {
    if (client->not_answering() == server_silent)
      Client::abandon(std::move(client));
    else
      Client::close(std::move(client));
  }

  // Registers a port on the client, to be connected to `peer`, and counts it as open; null,
  // with why in `why`, when it cannot. `m_` is held.
  jack_port_t* take_port(const std::string& name, unsigned long flags, const std::string& peer,
                         const char*& why) {
    Client* client = acquire();
    if (!client) {
      why = unreachable_;
      return nullptr;
    }
    jack_port_t* port = client->register_port(name, flags, peer, &why);
    if (port) ++ports_;
    return port;
  }

  // Other clients' MIDI ports an input reads (their outputs) or an output writes (their
  // inputs); none, with why in `unreachable_`, while no server answers. `m_` is held.
  std::vector<std::string> listing(Direction direction) {
    std::vector<std::string> names;
    Client* client = acquire();
    if (client) unreachable_ = client->not_answering();
    if (!client || unreachable_) return names;
    const unsigned long flags = direction == Direction::in ? JackPortIsOutput : JackPortIsInput;
    if (const char** found = jack_get_ports(client->get(), nullptr, JACK_DEFAULT_MIDI_TYPE, flags)) {
      for (const char** p = found; *p; ++p)
        if (!own_port(*p)) names.emplace_back(*p);
      jack_free(found);
    }
    return names;
  }

  // The failure of an open whose index is past the end of its listing of `direction`, which
  // held `listed` ports: why no server answered, else a bad id and what the listing held. `m_`
  // is held.
  Status no_port(Direction direction, std::size_t listed) const {
    if (unreachable_) return Status::failure(unreachable_);
    const char* side = direction == Direction::in ? "input" : "output";
    return Status::failure(std::string(bad_device_id) + ": the JACK server lists " +
                           (listed == 0 ? std::string("no ") + side + " port"
                                        : std::to_string(listed) + " " + side + " port" +
                                              (listed == 1 ? "" : "s")));
  }

  // The failure of an open whose port `name` did not register, or was not taken again, and why.
  static Status not_registered(const std::string& name, const char* why) {
    return Status::failure(std::string(io_error) + ": the port " + name + " does not register: " +
                           why);
  }

  friend Client* jack::current_client(midi::Backend& backend);
  std::mutex m_;  // guards what follows
  std::unique_ptr<Client> client_;
  int ports_ = 0;  // ports open (or opening) on `client_`
  // Clients replaced while ports were open on them, each with the number still open.
  struct Former {
    std::unique_ptr<Client> client;
    int ports = 0;
  };
  std::vector<Former> former_;
  std::set<std::string> open_inputs_;  // the peers of the open inputs
  const char* unreachable_ = nullptr;  // why the last listing found no server; null if one answered
};

}  // namespace

Client* current_client(midi::Backend& backend) {
  auto* jack = dynamic_cast<Backend*>(&backend);
  if (!jack) return nullptr;
  std::lock_guard lk(jack->m_);
  return jack->client_.get();
}

}  // namespace jack

std::shared_ptr<Backend> jack_backend() {
  auto backend = std::make_shared<jack::Backend>();
  return backend->start() ? backend : nullptr;
}

}  // namespace platform::midi
