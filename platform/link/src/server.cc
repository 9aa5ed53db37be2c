// The device program's end of the link: one listening socket, one thread that reads every
// connection, at most one connection per side.
#include <dirent.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <utility>

#include "handle_lock.h"
#include "title_file.h"
#include "wire.h"

namespace platform::link {

using sys::TimePoint;

namespace {

// What a connection's frames posted and the consumer has not freed yet.
struct Backlog {
  std::atomic<std::size_t> messages{0}, bytes{0};

  bool full() const { return messages.load() >= max_queued || bytes.load() >= max_queued_bytes; }
  // The messages it takes before it is full.
  std::size_t room() const { return max_queued - std::min(max_queued, messages.load()); }
};

// The payload of every event a connection posts: it counts the event in the connection's backlog
// until the consumer frees it, wherever that happens.
struct Counted : sys::Payload {
  Counted(std::vector<unsigned char> b, std::shared_ptr<Backlog> of)
      : Payload(std::move(b)), backlog(std::move(of)), size(bytes.size()) {
    backlog->messages += 1;
    backlog->bytes += size;
  }
  ~Counted() override {
    backlog->messages -= 1;
    backlog->bytes -= size;
  }
  Counted(const Counted&) = delete;
  Counted& operator=(const Counted&) = delete;

  const std::shared_ptr<Backlog> backlog;
  const std::size_t size;
};

// One accepted connection. Writes never wait: what the socket does not take at once waits in
// `out` for the server's thread to flush it, so that a peer that does not read holds up no one.
struct Conn {
  Conn(int f, int wake) : fd(f), wake_fd(wake) {}
  ~Conn() { ::close(fd); }
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  const int fd;
  const int wake_fd;          // the server's, told when `out` stops being empty
  std::atomic<int> side{-1};  // -1 until a CONNECT is accepted on it
  wire::FrameParser parser;
  TimePoint last_frame = sys::now();  // the server's thread only
  const std::shared_ptr<Backlog> backlog = std::make_shared<Backlog>();
  bool held = false;  // the server's thread only: not read at this turn, its backlog is full

  std::mutex write_m;  // the three below
  std::vector<unsigned char> out;
  TimePoint drained;  // the last time `out` was empty or shrank
  bool failed = false;

  // Queues bytes behind what waits and sends what the socket takes. Output past `max_output`
  // fails the connection: the socket is shut, so the server's thread reads the end and drops it.
  bool write(std::span<const unsigned char> bytes) {
    std::lock_guard lk(write_m);
    if (failed) return false;
    const bool was_empty = out.empty();
    out.insert(out.end(), bytes.begin(), bytes.end());
    if (was_empty) {
      drained = sys::now();
      if (!flush_locked()) return false;
    }
    if (out.size() > max_output) return fail_locked("output beyond its bound");
    if (was_empty && !out.empty()) {
      const std::uint64_t one = 1;
      [[maybe_unused]] const ssize_t n = ::write(wake_fd, &one, sizeof one);
    }
    return true;
  }
  bool write(std::uint32_t code, std::uint32_t wparam, std::uint32_t lparam,
             std::span<const unsigned char> payload = {}) {
    return write(wire::encode(code, wparam, lparam, payload));
  }

  bool pending() {
    std::lock_guard lk(write_m);
    return !out.empty();
  }

  // Sends what the socket takes now; false when the connection failed.
  bool flush() {
    std::lock_guard lk(write_m);
    return !failed && flush_locked();
  }

  // When the waiting output has made no progress for `write_limit`: the connection fails.
  bool stalled(TimePoint now, TimePoint* deadline) {
    std::lock_guard lk(write_m);
    if (out.empty()) return false;
    const TimePoint limit = drained + write_limit;
    if (now < limit) {
      *deadline = std::min(*deadline, limit);
      return false;
    }
    fail_locked("output did not drain");
    return true;
  }

 private:
  bool flush_locked() {
    std::size_t done = 0;
    while (done < out.size()) {
      const ssize_t w = send(fd, out.data() + done, out.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (w > 0) {
        done += static_cast<std::size_t>(w);
        continue;
      }
      if (w < 0 && errno == EINTR) continue;
      if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      return fail_locked(std::strerror(errno));
    }
    if (done > 0) {
      out.erase(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(done));
      drained = sys::now();
    }
    return true;
  }

  bool fail_locked(const char* why) {
    wire::log("connection closed: %s", why);
    failed = true;
    out.clear();
    out.shrink_to_fit();
    shutdown(fd, SHUT_RDWR);
    return false;
  }
};

using ConnPtr = std::shared_ptr<Conn>;

sockaddr_un address_of(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return addr;
}

// The names of the files of `handle` but its lock, by kind: its socket, its title, and a title
// it was writing.
struct LeftName {
  wire::FileKind kind;
  std::string path;
};
std::array<LeftName, 3> left_names(const std::string& folder, std::uint64_t handle) {
  return {{{wire::FileKind::socket, wire::socket_path(folder, handle)},
           {wire::FileKind::title, title_file::path(folder, handle)},
           {wire::FileKind::title_temp, title_file::temp_path(folder, handle)}}};
}

constexpr unsigned bit(wire::FileKind kind) { return 1u << static_cast<unsigned>(kind); }

// Removes what a program that ended left under the names of `handle`, whose lock the caller
// holds. A symbolic link or another file under one of those names goes as well; the unlink never
// follows it.
void remove_left(const std::string& folder, std::uint64_t handle) {
  for (const LeftName& name : left_names(folder, handle))
    if (unlink(name.path.c_str()) == 0)
      wire::log("%s removed: its device program ended", name.path.c_str());
    else if (errno != ENOENT)
      wire::log("%s not removed: %s", name.path.c_str(), std::strerror(errno));
}

// Whether a file of one of `kinds` (a set of bits) but the lock is still under its name.
bool anything_left(const std::string& folder, std::uint64_t handle, unsigned kinds) {
  struct stat st;
  for (const LeftName& name : left_names(folder, handle))
    if ((kinds & bit(name.kind)) && lstat(name.path.c_str(), &st) == 0) return true;
  return false;
}

// Whether something listens on the socket file `path`: a program of an earlier build, which
// has no lock file. Only a refused connect says nothing does.
bool listening(const std::string& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return true;
  const sockaddr_un addr = address_of(path);
  const bool refused = path.size() < sizeof addr.sun_path &&
                       connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 &&
                       errno == ECONNREFUSED;
  ::close(fd);
  return !refused;
}

// Removes what programs that ended left in `folder` under handles other than `own`. A handle
// whose lock can be taken at once, as a clean-up, has no program. A handle whose lock is held
// (its program runs, stopped or not, or another clean-up is at it) or cannot serve is passed
// over, and so is a lock file alone: a program makes it before it locks it, and a clean-up that
// took it then would refuse that program its own handle. (A program killed at that moment, or
// at the same moment of its end, leaves its empty lock file; the next start of its handle takes
// it.) A handle without a lock file whose socket something listens on is a running program of
// an earlier build, and is passed over too. Of what the listing showed, a handle is looked at
// again only by the names it showed, so that what a clean-up beside removed costs a look or
// two; and each start begins at a place of its own in the list, so that starts at once do not
// all take the same handles. A folder that may not be read (mode 0300) is passed over whole.
void clean_folder(const std::string& folder, std::uint64_t own) {
  struct Seen {
    std::uint64_t handle;
    unsigned kinds;
  };
  std::vector<Seen> seen;
  if (DIR* dir = opendir(folder.c_str())) {
    std::uint64_t handle;
    while (const dirent* e = readdir(dir))
      if (const wire::FileKind kind = wire::file_kind(e->d_name, handle);
          kind != wire::FileKind::other && handle != own)
        seen.push_back({handle, bit(kind)});
    closedir(dir);
  }
  std::sort(seen.begin(), seen.end(), [](const Seen& a, const Seen& b) { return a.handle < b.handle; });
  std::vector<Seen> handles;
  for (const Seen& s : seen)
    if (!handles.empty() && handles.back().handle == s.handle)
      handles.back().kinds |= s.kinds;
    else
      handles.push_back(s);
  const unsigned lock = bit(wire::FileKind::lock);
  const std::size_t n = handles.size(), first = n ? (own * 0x9E3779B97F4A7C15ull) % n : 0;
  for (std::size_t i = 0; i < n; ++i) {
    const Seen& h = handles[(first + i) % n];
    if (h.kinds == lock || ((h.kinds & lock) && handle_lock::held(folder, h.handle, false)) ||
        !anything_left(folder, h.handle, h.kinds))
      continue;
    if (!(h.kinds & lock) && (h.kinds & bit(wire::FileKind::socket)) &&
        listening(wire::socket_path(folder, h.handle)))
      continue;
    handle_lock::Held held;
    if (held.take(folder, h.handle, false, nullptr) != handle_lock::Taken::taken) continue;
    remove_left(folder, h.handle);
  }
}

}  // namespace

struct Server::Impl {
  handle_lock::Held lock;  // first: the handle is ours until all below is gone
  Options opt;
  title_file::Published title;
  std::string path;  // the socket file, once bound
  int listen_fd = -1;
  int wake_fd = -1;
  std::thread thread;

  std::mutex m;  // everything below
  std::condition_variable replies_cv;
  struct Side {
    ConnPtr conn;
    std::uint32_t id = 0;
    Answer answer = Answer::accept;
    std::weak_ptr<Conn> held;
  } sides[2];
  std::uint32_t next_id = 1;
  std::uint64_t replies = 0;  // REPLY frames read on side 0
  bool reading = true;
  std::uint64_t turns = 0;           // the server's thread's turns begun, each with `reading` read
  std::condition_variable turn_cv;  // a turn began
  bool stopping = false;
  std::vector<ConnPtr> conns;  // changed only by the server's thread
  bool was_paused = false;     // the server's thread only: nothing was read at its last turn

  ~Impl() {
    if (!path.empty()) unlink(path.c_str());
    if (listen_fd >= 0) ::close(listen_fd);
    if (wake_fd >= 0) ::close(wake_fd);
  }

  void wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = write(wake_fd, &one, sizeof one);
  }

  // Posts an event that the frames of `from` caused, counted in its backlog.
  void post(const ConnPtr& from, Event event, int side, std::uint32_t lparam,
            std::vector<unsigned char> bytes = {}) {
    if (!opt.events) return;
    sys::Message msg;
    msg.code = event;
    msg.wparam = static_cast<std::uintptr_t>(side);
    msg.lparam = static_cast<std::intptr_t>(lparam);
    msg.payload = std::make_unique<Counted>(std::move(bytes), from->backlog);
    opt.events->post(std::move(msg));
  }

  // Makes `c` side `s` with a new id and tells the peer. Called with `m` held.
  void bind(const ConnPtr& c, int s) {
    Side& side = sides[s];
    const std::uint32_t id = next_id++;
    if (next_id == 0) next_id = 1;
    side.conn = c;
    side.id = id;
    c->side.store(s);
    if (c->write(kReply, id, 1)) post(c, kConnected, s, id);
  }

  void refuse(const ConnPtr& c, int s) {
    c->write(kReply, 0, 0);
    post(c, kRefused, s, 0);
  }

  // Forgets `c`: a side it held is disconnected.
  void drop(const ConnPtr& c) {
    std::lock_guard lk(m);
    const int s = c->side.load();
    if (s >= 0 && sides[s].conn == c) {
      sides[s].conn.reset();
      sides[s].id = 0;
      post(c, kDisconnected, s, 0);
      replies_cv.notify_all();
    }
    conns.erase(std::remove(conns.begin(), conns.end(), c), conns.end());
  }

  // Handles one frame of `c`; false when `c` is to be closed.
  bool handle(const ConnPtr& c, const Frame& f) {
    const int s = c->side.load();
    if (opt.frame_seen) opt.frame_seen(s, f);
    std::unique_lock lk(m);
    switch (f.code) {
      case kConnect: {
        if (f.lparam > 1) return true;  // no such side
        const int want = static_cast<int>(f.lparam);
        if (s >= 0 || sides[want].conn) {
          refuse(c, want);
          return true;
        }
        switch (sides[want].answer) {
          case Answer::accept:
            bind(c, want);
            break;
          case Answer::refuse:
            refuse(c, want);
            break;
          case Answer::hold:
            sides[want].held = c;
            break;
        }
        return true;
      }
      case kData: {
        // Acknowledged before it is reported; a wrong id or a side other than the input side
        // is answered 0 and dropped. A peer that no longer takes the acknowledgement (it closed
        // right after its last sends) still has its message taken.
        const bool ok = s == 1 && f.wparam == sides[1].id;
        lk.unlock();
        c->write(kReply, 0, ok ? 1 : 0);
        if (ok) post(c, kShortIn, 1, f.lparam);
        return true;
      }
      case kCopyData:
        if (s == 1 && f.wparam == sides[1].id) post(c, kSysexIn, 1, 0, f.payload);
        return true;
      case kDisconnect:
        return !(s >= 0 && f.wparam == sides[s].id && f.lparam == static_cast<std::uint32_t>(s));
      case kReply:
        if (s == 0) {
          ++replies;
          replies_cv.notify_all();
        }
        return true;
      default:
        return true;
    }
  }

  // Takes every connection waiting. At the bound the connection that holds no side and has been
  // quiet longest is closed to make room, so that a new peer (a listing, a script connecting) is
  // always served; a side is never closed for that. Runs after the turn's reads, so a closed
  // connection is read no more.
  void accept_all() {
    static_assert(max_connections > 2, "room for more than the two sides");
    for (;;) {
      const int fd =
          wire::above_stdio(accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
      if (fd < 0) return;
      auto c = std::make_shared<Conn>(fd, wake_fd);
      std::lock_guard lk(m);
      if (!wire::peer_ok(fd)) continue;
      if (conns.size() >= max_connections) {
        auto quietest = conns.end();
        for (auto it = conns.begin(); it != conns.end(); ++it)
          if ((*it)->side.load() < 0 &&
              (quietest == conns.end() || (*it)->last_frame < (*quietest)->last_frame))
            quietest = it;
        wire::log("connection closed for a new one: it was the quietest of %zu without a side",
                  conns.size() - (sides[0].conn != nullptr) - (sides[1].conn != nullptr));
        conns.erase(quietest);
      }
      conns.push_back(std::move(c));
    }
  }

  void serve(const ConnPtr& c) {
    const wire::ReadResult r = wire::read_some(c->fd, c->parser, c->backlog->room());
    Frame f;
    wire::FrameParser::Status st;
    while ((st = c->parser.next(f)) == wire::FrameParser::Status::frame) {
      c->last_frame = sys::now();
      if (!handle(c, f)) return drop(c);
    }
    if (r == wire::ReadResult::ended || st == wire::FrameParser::Status::broken) drop(c);
  }

  // Closes the connections whose output has not drained for `write_limit`, and those that hold
  // no side and have sent no whole frame for `idle_limit`; `deadline` becomes the time the next
  // one may be due. Marks the connections whose backlog is full as held. The time while nothing
  // is read from a connection does not count as idle.
  void expire(bool read_all, TimePoint* deadline) {
    const TimePoint now = sys::now();
    const bool restart_idle = !read_all || was_paused;
    was_paused = !read_all;
    *deadline = TimePoint::max();
    std::vector<ConnPtr> closed;
    {
      std::lock_guard lk(m);
      for (const ConnPtr& c : conns) {
        if (c->stalled(now, deadline)) {
          closed.push_back(c);
          continue;
        }
        const bool held = c->backlog->full();
        if (restart_idle || held || c->held) c->last_frame = now;
        c->held = held;
        if (c->side.load() >= 0) continue;
        if (now - c->last_frame < idle_limit) {
          *deadline = std::min(*deadline, c->last_frame + idle_limit);
          continue;
        }
        wire::log("connection closed: no side and nothing sent for %lld ms",
                  static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                             now - c->last_frame).count()));
        closed.push_back(c);
      }
    }
    for (const ConnPtr& c : closed) drop(c);
  }

  void run() {
    std::vector<pollfd> fds;
    std::vector<ConnPtr> polled;
    TimePoint deadline;
    for (;;) {
      bool read_all;
      {
        std::lock_guard lk(m);
        if (stopping) return;
        read_all = reading;
        ++turns;
      }
      turn_cv.notify_all();
      expire(read_all, &deadline);
      {
        std::lock_guard lk(m);
        fds.assign({{wake_fd, POLLIN, 0}, {listen_fd, POLLIN, 0}});
        polled.clear();
        for (const ConnPtr& c : conns) {
          // A connection with a full backlog is not read; it is looked at again shortly.
          if (c->held) deadline = std::min(deadline, sys::now() + backlog_recheck);
          const bool read = read_all && !c->held;
          const short events =
              static_cast<short>((read ? POLLIN : 0) | (c->pending() ? POLLOUT : 0));
          if (events == 0) continue;
          fds.push_back({c->fd, events, 0});
          polled.push_back(c);
        }
      }
      if (poll(fds.data(), fds.size(), deadline == TimePoint::max() ? -1 : wire::poll_ms(deadline)) < 0)
        continue;
      if (fds[0].revents) {
        std::uint64_t n;
        [[maybe_unused]] const ssize_t r = read(wake_fd, &n, sizeof n);
      }
      for (std::size_t i = 0; i < polled.size(); ++i) {
        const short ev = fds[i + 2].revents;
        if (ev & POLLOUT) polled[i]->flush();
        if (ev & ~POLLOUT) {
          // A held connection is read to its end once its backlog has room.
          if (read_all && !polled[i]->held)
            serve(polled[i]);
          else if (!read_all && (ev & (POLLERR | POLLHUP)))
            drop(polled[i]);
        }
      }
      if (fds[1].revents) accept_all();
    }
  }

  bool send_words(std::span<const std::uint32_t> words, bool wait,
                  const std::function<void()>& posted = {}) {
    std::unique_lock lk(m);
    const ConnPtr c = sides[0].conn;
    if (!c) return false;
    const std::uint32_t id = sides[0].id;
    const std::uint64_t before = replies;
    lk.unlock();
    for (std::uint32_t w : words)
      if (!c->write(kData, id, w)) return false;
    if (posted) posted();
    if (!wait) return true;
    lk.lock();
    return replies_cv.wait_until(lk, sys::now() + reply_wait,
                                 [&] { return replies != before || sides[0].conn != c; }) &&
           replies != before;
  }
};

std::unique_ptr<Server> Server::start(Options options, std::string* error) {
  // The reason goes to the caller alone, which says it.
  auto fail = [&](std::string why) -> std::unique_ptr<Server> {
    if (error) *error = std::move(why);
    return nullptr;
  };
  if (!wire::folder_usable(options.folder, true)) return fail("link folder refused");
  auto impl = std::make_unique<Impl>();
  const std::string path = wire::socket_path(options.folder, options.handle);
  if (path.size() >= sizeof(sockaddr_un::sun_path)) return fail("socket path too long");
  // Other programs' leftovers first: of many programs that start at once, the first look at a
  // folder that the others have not filled yet.
  clean_folder(options.folder, options.handle);
  std::string why;
  switch (impl->lock.take(options.folder, options.handle, true, &why)) {
    case handle_lock::Taken::taken:
      break;
    case handle_lock::Taken::in_use:
      return fail("handle in use");
    case handle_lock::Taken::failed:
      return fail(why);
  }
  // The handle is ours: what is under its names was left by a program that ended.
  remove_left(options.folder, options.handle);
  impl->listen_fd = wire::above_stdio(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  impl->wake_fd = wire::above_stdio(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (impl->listen_fd < 0 || impl->wake_fd < 0) return fail(std::strerror(errno));
  const sockaddr_un addr = address_of(path);
  if (bind(impl->listen_fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
    return fail(std::strerror(errno));
  impl->path = path;
  if (listen(impl->listen_fd, 16) != 0) return fail(std::strerror(errno));
  // Published once the socket listens, so that a listing never names a program it cannot reach.
  if (options.title.size() > max_title) options.title.resize(max_title);
  if (!impl->title.publish(options.folder, options.handle, options.title, &why))
    return fail("title not published: " + why);
  impl->opt = std::move(options);
  Impl* raw = impl.get();
  raw->thread = sys::start_thread([raw] { raw->run(); });
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Server::~Server() {
  {
    // Listings stop naming the program before its socket goes.
    std::lock_guard lk(impl_->m);
    impl_->title.withdraw();
  }
  {
    std::lock_guard lk(impl_->m);
    impl_->stopping = true;
  }
  impl_->turn_cv.notify_all();
  impl_->wake();
  impl_->thread.join();
}

void Server::set_title(std::string title) {
  if (title.size() > max_title) title.resize(max_title);
  std::lock_guard lk(impl_->m);
  std::string why;
  if (!impl_->title.publish(impl_->opt.folder, impl_->opt.handle, title, &why))
    wire::log("title of device %llu not replaced: %s",
              static_cast<unsigned long long>(impl_->opt.handle), why.c_str());
}

bool Server::connected(int side) const {
  std::lock_guard lk(impl_->m);
  return (side == 0 || side == 1) && impl_->sides[side].conn != nullptr;
}

std::uint32_t Server::id(int side) const {
  std::lock_guard lk(impl_->m);
  return side == 0 || side == 1 ? impl_->sides[side].id : 0;
}

bool Server::send_short(std::uint32_t packed, bool wait, const std::function<void()>& posted) {
  return impl_->send_words({&packed, 1}, wait, posted);
}

bool Server::send_sysex(std::span<const unsigned char> bytes, bool wait) {
  const auto end = std::find(bytes.begin(), bytes.end(), 0xF7);
  if (bytes.empty() || bytes[0] != 0xF0 || end == bytes.end()) {
    wire::log("system exclusive not sent: it must run from F0 to F7");
    return false;
  }
  const std::size_t n = static_cast<std::size_t>(end - bytes.begin()) + 1;
  std::vector<std::uint32_t> words;
  for (std::size_t i = 0; i < n; i += 4) words.push_back(pack(bytes.subspan(i, std::min<std::size_t>(4, n - i))));
  return impl_->send_words(words, wait);
}

void Server::set_answer(int side, Answer answer) {
  std::lock_guard lk(impl_->m);
  if (side == 0 || side == 1) impl_->sides[side].answer = answer;
}

bool Server::answer_held(int side, bool accept) {
  if (side != 0 && side != 1) return false;
  std::lock_guard lk(impl_->m);
  Impl::Side& s = impl_->sides[side];
  const ConnPtr c = s.held.lock();
  s.held.reset();
  if (!c || c->side.load() >= 0 || std::find(impl_->conns.begin(), impl_->conns.end(), c) == impl_->conns.end())
    return false;
  if (accept && !s.conn)
    impl_->bind(c, side);
  else
    impl_->refuse(c, side);
  return true;
}

void Server::set_reading(bool on) {
  std::unique_lock lk(impl_->m);
  impl_->reading = on;
  const std::uint64_t turn = impl_->turns;
  impl_->wake();
  impl_->turn_cv.wait(lk, [&] { return impl_->turns != turn || impl_->stopping; });
}

bool Server::send_raw(int side, std::span<const unsigned char> bytes) {
  ConnPtr c;
  {
    std::lock_guard lk(impl_->m);
    if (side == 0 || side == 1) c = impl_->sides[side].conn;
  }
  return c && c->write(bytes);
}

}  // namespace platform::link
