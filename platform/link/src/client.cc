// The runtime's end of the link: listing device programs by their published titles, and one
// connected side per ClientLink.
#include <dirent.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <iterator>
#include <list>

#include "handle_lock.h"
#include "title_file.h"
#include "wire.h"

namespace platform::link {

std::vector<Device> enumerate(const std::string& folder) {
  std::vector<Device> found;
  if (!wire::folder_usable(folder, false)) return found;
  DIR* dir = opendir(folder.c_str());
  if (!dir) return found;
  // The sockets name the programs: a socket keeps its name while its program runs, where a
  // title a program replaces might be passed over by a listing that reads the folder meanwhile.
  // A program runs while it holds its handle's lock.
  while (const dirent* e = readdir(dir)) {
    std::uint64_t handle;
    if (!wire::parse_file_name(e->d_name, ".sock", handle) ||
        !handle_lock::held(folder, handle, true))
      continue;
    Device device{handle, {}};
    if (title_file::read(title_file::path(folder, handle), device.title))
      found.push_back(std::move(device));
  }
  closedir(dir);
  std::sort(found.begin(), found.end(),
            [](const Device& a, const Device& b) { return a.handle < b.handle; });
  return found;
}

std::string why_unlistable(const std::string& folder) {
  const std::string name = "link folder " + folder;
  struct stat st;
  if (lstat(folder.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return name + " does not exist";
    return name + " cannot be reached: " + std::strerror(errno);
  }
  if (const char* why = wire::folder_flaw(st)) return name + " refused: it " + why;
  DIR* dir = opendir(folder.c_str());
  if (!dir) return name + " cannot be read: " + std::strerror(errno);
  closedir(dir);
  return {};
}

// A connected side. The reader holds it too, and alone once the link let it linger.
struct ClientLink::Conn {
  ~Conn() {
    if (fd >= 0) ::close(fd);
    if (wake >= 0) ::close(wake);
  }
  int fd = -1;
  int wake = -1;  // an eventfd that calls the reader to linger; -1: the side never lingers
  int side = -1;
  std::uint32_t id = 0;
  std::string path;  // the device's socket
  wire::FrameParser frames;
  std::atomic<bool> connected{false};
  std::atomic<bool> closing{false};  // a close of ours, not an end to report
  std::atomic<bool> given_up{false};  // a write took nothing for `write_limit`
  std::mutex write_m;
  std::mutex m;
  ThreadQueue* queue = nullptr;  // under m; null from the hand-off on, nothing more is posted
  bool lingering = false;        // under m
  bool reader_done = false;      // under m
};

namespace {

// The connections that a disconnect left lingering, each with its reader thread.
struct Lingering {
  struct Entry {
    const void* conn;
    std::string path;
    int side;
    std::thread reader;
    bool done = false;
  };
  std::mutex m;
  std::condition_variable cv;
  std::list<Entry> entries;

  void finish(const void* conn) {
    std::lock_guard lk(m);
    for (Entry& e : entries)
      if (e.conn == conn) e.done = true;
    cv.notify_all();
  }
  // Takes the entries whose reader is done, to be joined by the caller outside the lock.
  std::list<Entry> take_done() {
    std::list<Entry> done;
    for (auto it = entries.begin(); it != entries.end();) {
      auto next = std::next(it);
      if (it->done) done.splice(done.end(), entries, it);
      it = next;
    }
    return done;
  }
  bool any(const std::string& path, int side) const {
    return std::any_of(entries.begin(), entries.end(), [&](const Entry& e) {
      return !e.done && e.side == side && e.path == path;
    });
  }
  // Each reader ends by its own rule: the device's close, or `write_limit` without progress.
  void wait_for(const std::string& path, int side) {
    std::unique_lock lk(m);
    cv.wait(lk, [&] { return !any(path, side); });
  }
  void wait_all() {
    std::list<Entry> done;
    {
      std::unique_lock lk(m);
      cv.wait(lk, [&] {
        return std::all_of(entries.begin(), entries.end(), [](const Entry& e) { return e.done; });
      });
      done = take_done();
    }
    for (Entry& e : done) e.reader.join();
  }
};

// Never destroyed: nothing waits for the lingering connections at the end of the process, whose
// readers may run on meanwhile (wait_lingering is the way to deliver what they hold).
Lingering& lingering() {
  static Lingering* const l = new Lingering;
  return *l;
}

}  // namespace

void wait_lingering() { lingering().wait_all(); }

bool lingers(const std::string& folder, std::uint64_t handle, int side) {
  Lingering& l = lingering();
  std::lock_guard lk(l.m);
  return l.any(wire::socket_path(folder, handle), side);
}

ClientLink::ClientLink(std::string folder, ThreadQueue& queue)
    : folder_(std::move(folder)), queue_(queue) {}

ClientLink::~ClientLink() { close(); }

bool ClientLink::connected() const { return conn_ && conn_->connected.load(); }

ConnectStatus ClientLink::connect(std::uint64_t handle, int side, Duration budget) {
  close();
  if (side != 0 && side != 1) {
    wire::log("connect: no side %d", side);
    return ConnectStatus::refused;
  }
  auto c = std::make_shared<Conn>();
  c->path = wire::socket_path(folder_, handle);
  c->side = side;
  // The device holds the side until it has taken the DISCONNECT of a lingering connection: a
  // device that takes what that one carried slowly is no device that does not answer, so the
  // budget starts once it has.
  lingering().wait_for(c->path, side);
  const sys::TimePoint deadline = sys::now() + budget;
  c->fd = wire::connect_to(c->path, deadline);
  if (c->fd < 0) return ConnectStatus::timed_out;
  Frame f;
  ConnectStatus status = ConnectStatus::timed_out;
  if (wire::write_frame(c->fd, kConnect, 0, static_cast<std::uint32_t>(side))) {
    for (;;) {
      const wire::WaitResult r = wire::wait_frame(c->fd, c->frames, f, deadline);
      if (r != wire::WaitResult::frame) break;
      if (f.code != kReply) continue;
      // An id of 0 means "not connected", so an acceptance with it is no acceptance.
      status = f.lparam == 1 && f.wparam != 0 ? ConnectStatus::connected : ConnectStatus::refused;
      break;
    }
  }
  if (status != ConnectStatus::connected) {
    if (status == ConnectStatus::timed_out) wire::log("connect to device %llu side %d timed out",
                                                      static_cast<unsigned long long>(handle), side);
    return status;
  }
  // Without the eventfd the side closes at its disconnect, without lingering.
  if (side == 1) c->wake = wire::above_stdio(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  c->queue = &queue_;
  c->id = f.wparam;
  c->connected.store(true);
  reader_ = sys::start_thread(&ClientLink::read_loop, c);
  id_ = f.wparam;
  conn_ = std::move(c);
  return status;
}

void ClientLink::read_loop(std::shared_ptr<Conn> c) {
  Frame f;
  bool ended = false;
  bool lingering_now = false;
  // While lingering: when the connection is given up unless it makes progress, and what it held
  // unsent at the last look.
  sys::TimePoint give_up{};
  int held = -1;
  bool gave_up = false;
  for (;;) {
    // Every whole frame the parser holds goes on before the next wait: the first pass hands on
    // those that came in the same read as the REPLY to CONNECT.
    wire::FrameParser::Status s;
    while ((s = c->frames.next(f)) == wire::FrameParser::Status::frame) {
      // The device's acknowledgements are dropped: what it answers says nothing of what it took.
      if (c->side != 0 || f.code != kData) continue;
      sys::Message m;
      m.code = kData;
      m.wparam = f.wparam;
      m.lparam = static_cast<std::intptr_t>(f.lparam);
      c->queue->post(std::move(m));  // side 0 never lingers
    }
    if (ended || s == wire::FrameParser::Status::broken) break;
    if (!lingering_now) {
      std::lock_guard lk(c->m);
      if ((lingering_now = c->lingering)) {
        give_up = sys::now() + write_limit;
        held = wire::unsent(c->fd);
      }
    }
    if (lingering_now) {
      // Progress is fewer bytes unsent than at the last look: a device that writes without
      // reading holds the close no longer than the bound.
      if (sys::now() >= give_up) {
        const int now_held = wire::unsent(c->fd);
        if (now_held < 0 || now_held >= held) {
          gave_up = true;
          break;
        }
        held = now_held;
        give_up = sys::now() + write_limit;
      }
      pollfd p{c->fd, POLLIN, 0};
      const int n = poll(&p, 1, wire::poll_ms(give_up));
      if (n < 0 && errno != EINTR) break;
      if (n <= 0) continue;
      ended = wire::read_some(c->fd, c->frames) == wire::ReadResult::ended;
      continue;
    }
    // With a full queue only the end of the connection is waited for, for a short while. The
    // queue is looked at under the lock: from the hand-off on it may be gone. Side 1 posts
    // nothing and reads on, whatever the queue holds: a device blocked writing its answers
    // would read no more.
    bool full;
    {
      std::lock_guard lk(c->m);
      if (c->lingering) continue;
      full = c->side == 0 && c->queue->size() >= max_queued;
    }
    pollfd p[2] = {{c->fd, static_cast<short>(full ? 0 : POLLIN), 0}, {c->wake, POLLIN, 0}};
    const int n = poll(p, 2, full ? wire::poll_ms(sys::now() + backlog_recheck) : -1);
    if (n < 0 && errno != EINTR) break;
    if (n <= 0 || p[1].revents) continue;  // the call to linger is seen at the loop's top
    if (full && !(p[0].revents & (POLLHUP | POLLERR))) continue;
    ended = wire::read_some(c->fd, c->frames) == wire::ReadResult::ended;
  }
  bool lingered;
  {
    std::lock_guard lk(c->m);
    c->reader_done = true;
    lingered = c->lingering;
  }
  c->connected.store(false);
  if (lingered) {
    // The link let go of the connection: it closes here, and nothing is posted.
    ::close(c->fd);
    c->fd = -1;
    if (gave_up) {
      wire::log("connection to %s given up after its disconnect: the device took nothing for %lld s",
                c->path.c_str(), static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(write_limit).count()));
    }
    lingering().finish(c.get());
    return;
  }
  // The device sees the end at once, not when the owner gets round to closing.
  shutdown(c->fd, SHUT_RDWR);
  if (!c->closing.load()) {
    sys::Message m;
    m.code = link_ended;
    m.wparam = c->id;
    m.lparam = c->side;
    c->queue->post(std::move(m));
  }
}

bool ClientLink::send(std::uint32_t code, std::uint32_t wparam, std::uint32_t lparam,
                      std::span<const unsigned char> payload) {
  if (!conn_) return false;
  Conn& c = *conn_;
  std::lock_guard lk(c.write_m);
  if (!c.connected.load()) return false;
  if (wire::write_frame(c.fd, code, wparam, lparam, payload, true)) return true;
  // The reader sees the end and reports it.
  c.given_up.store(errno == ETIMEDOUT);
  c.connected.store(false);
  shutdown(c.fd, SHUT_RDWR);
  return false;
}

bool ClientLink::given_up() const { return conn_ && conn_->given_up.load(); }

bool ClientLink::send_data(std::uint32_t packed) { return send(kData, id_, packed); }

bool ClientLink::send_reply(bool accepted) { return send(kReply, 0, accepted ? 1 : 0); }

bool ClientLink::send_copydata(std::span<const unsigned char> bytes) {
  if (bytes.size() > max_copydata) {
    wire::log("system exclusive of %zu bytes not sent: the most is %zu", bytes.size(),
              max_copydata);
    return false;
  }
  return send(kCopyData, id_, 0, bytes);
}

// The device closes the connection once it has taken the DISCONNECT, and so all that came before
// it; a close of ours before that would fail the acknowledgements it still writes. So the
// connection lingers, and the caller goes on at once.
void ClientLink::disconnect() {
  if (!conn_) return;
  conn_->closing.store(true);  // the device's close after DISCONNECT is no end to report
  if (send(kDisconnect, id_, static_cast<std::uint32_t>(conn_->side)) && conn_->side == 1 &&
      linger())
    return;
  close();
}

bool ClientLink::linger() {
  Conn& c = *conn_;
  if (c.wake < 0) return false;
  Lingering& l = lingering();
  std::list<Lingering::Entry> done;
  {
    std::lock_guard lk(l.m);
    l.entries.push_back({&c, c.path, c.side, std::thread(), false});
    {
      std::lock_guard clk(c.m);
      if (c.reader_done) {
        l.entries.pop_back();
        return false;
      }
      c.lingering = true;
      c.queue = nullptr;
    }
    l.entries.back().reader = std::move(reader_);
    done = l.take_done();
  }
  const std::uint64_t one = 1;
  while (write(c.wake, &one, sizeof one) < 0 && errno == EINTR) continue;
  conn_.reset();
  id_ = 0;
  for (Lingering::Entry& e : done) e.reader.join();
  return true;
}

void ClientLink::close() {
  if (!conn_) return;
  conn_->closing.store(true);
  shutdown(conn_->fd, SHUT_RDWR);
  if (reader_.joinable()) reader_.join();
  conn_.reset();
  id_ = 0;
}

}  // namespace platform::link
