// The runtime's end of the link: listing device programs and one connected side per ClientLink.
#include <dirent.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "wire.h"

namespace platform::link {

namespace {

// Title queries open at once during a listing; the others start as these end, so that a folder
// of many devices never takes more descriptors than this.
constexpr std::size_t max_open_queries = 64;

// One device's title query during a listing. `silent`: the device's listener took the query,
// or had no room for it, but no title came.
struct TitleQuery {
  enum class State { waiting, connecting, asked, answered, silent, failed };
  std::uint64_t handle = 0;
  State state = State::waiting;
  int fd = -1;
  sys::TimePoint began;  // when its turn began: its first connect
  wire::FrameParser parser;
  std::string title;

  bool open() const { return state == State::asked || state == State::connecting; }
  void finish(State s) {
    if (fd >= 0) close(fd);
    fd = -1;
    state = s;
  }
};

// Connects and sends the query; a listener whose queue is full stays `connecting`.
void start_query(const std::string& folder, TitleQuery& q) {
  if (q.state == TitleQuery::State::waiting) q.began = sys::now();
  bool again = false;
  q.fd = wire::connect_now(wire::socket_path(folder, q.handle), again);
  if (q.fd < 0)
    q.state = again ? TitleQuery::State::connecting : TitleQuery::State::failed;
  else if (wire::write_frame(q.fd, kTitleQuery, 0, 0))
    q.state = TitleQuery::State::asked;
  else
    q.finish(TitleQuery::State::silent);
}

// Reads what the device sent; a TITLE ends the query, other frames are skipped.
void read_answer(TitleQuery& q) {
  const wire::ReadResult r = wire::read_some(q.fd, q.parser);
  Frame f;
  wire::FrameParser::Status s;
  while ((s = q.parser.next(f)) == wire::FrameParser::Status::frame)
    if (f.code == kTitle) {
      q.title.assign(f.payload.begin(), f.payload.end());
      return q.finish(TitleQuery::State::answered);
    }
  if (r == wire::ReadResult::ended || s == wire::FrameParser::Status::broken)
    q.finish(TitleQuery::State::silent);
}

// A device that runs but gave no title in its time: not listed this time.
void give_up(const std::string& folder, TitleQuery& q) {
  wire::log("%s: no title in time", wire::socket_path(folder, q.handle).c_str());
  q.finish(TitleQuery::State::silent);
}

// How long an open query keeps its place while others wait for one: the budget shared among
// the rounds that `count` queries need, so that silent devices, however many, leave every
// device a turn within the listing.
sys::Duration turn_length(std::size_t count) {
  const std::size_t rounds =
      std::max<std::size_t>(1, (count + max_open_queries - 1) / max_open_queries);
  return listing_budget / static_cast<sys::Duration::rep>(rounds);
}

// Gives up the open queries that have had a whole turn, to make room for waiting ones.
void end_turns(const std::string& folder, std::vector<TitleQuery>& queries, sys::Duration turn) {
  const sys::TimePoint now = sys::now();
  for (TitleQuery& q : queries)
    if (q.open() && now >= q.began + turn) give_up(folder, q);
}

// Asks every device, at most `max_open_queries` at once, and waits for each until it answers or
// closes, or until `listing_budget` has passed since the listing began: a device that answers
// late on a busy machine is still listed, and silent devices cost that budget once, not each.
// While devices wait for a place, a query open for a whole turn gives its place up.
void ask_titles(const std::string& folder, std::vector<TitleQuery>& queries) {
  using State = TitleQuery::State;
  const sys::TimePoint deadline = sys::now() + listing_budget;
  const sys::Duration turn = turn_length(queries.size());
  const auto is_waiting = [](const TitleQuery& q) { return q.state == State::waiting; };
  std::vector<pollfd> fds;
  std::vector<TitleQuery*> polled;
  for (;;) {
    if (std::any_of(queries.begin(), queries.end(), is_waiting)) end_turns(folder, queries, turn);
    std::size_t open = static_cast<std::size_t>(std::count_if(
        queries.begin(), queries.end(), [](const TitleQuery& q) { return q.open(); }));
    for (TitleQuery& q : queries) {
      if (q.state == State::connecting) {
        start_query(folder, q);
      } else if (q.state == State::waiting && open < max_open_queries) {
        start_query(folder, q);
        if (q.open()) ++open;
      }
    }
    const bool waiting = std::any_of(queries.begin(), queries.end(), is_waiting);
    bool connecting = false;
    sys::TimePoint wake = deadline;  // with devices waiting, the first end of a turn
    fds.clear();
    polled.clear();
    for (TitleQuery& q : queries) {
      if (q.state == State::asked) {
        fds.push_back({q.fd, POLLIN, 0});
        polled.push_back(&q);
      }
      connecting |= q.state == State::connecting;
      if (waiting && q.open()) wake = std::min(wake, q.began + turn);
    }
    if (fds.empty() && !connecting && !waiting) return;
    if (sys::now() >= deadline) break;
    if (connecting) wake = std::min(wake, sys::now() + wire::connect_retry);
    if (poll(fds.data(), fds.size(), wire::poll_ms(wake)) < 0 && errno != EINTR) break;
    for (std::size_t i = 0; i < fds.size(); ++i)
      if (fds[i].revents) read_answer(*polled[i]);
  }
  for (TitleQuery& q : queries) {
    // A device never asked, its turn taken by silent ones, is only looked at: does it listen?
    if (q.state == State::waiting) start_query(folder, q);
    if (q.open()) give_up(folder, q);
  }
}

}  // namespace

std::vector<Device> enumerate(const std::string& folder, std::vector<std::uint64_t>* silent) {
  std::vector<Device> found;
  if (silent) silent->clear();
  if (!wire::folder_usable(folder, false)) return found;
  DIR* dir = opendir(folder.c_str());
  if (!dir) return found;
  std::vector<std::uint64_t> handles;
  while (const dirent* e = readdir(dir)) {
    std::uint64_t handle;
    struct stat st;
    if (!wire::parse_socket_name(e->d_name, handle)) continue;
    const std::string path = folder + "/" + e->d_name;
    if (lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
    if (st.st_uid != geteuid()) {
      wire::log("%s refused: it belongs to another user", path.c_str());
      continue;
    }
    handles.push_back(handle);
  }
  closedir(dir);
  std::sort(handles.begin(), handles.end());
  std::vector<TitleQuery> queries(handles.size());
  for (std::size_t i = 0; i < handles.size(); ++i) queries[i].handle = handles[i];
  ask_titles(folder, queries);
  for (TitleQuery& q : queries)
    if (q.state == TitleQuery::State::answered)
      found.push_back({q.handle, std::move(q.title)});
    else if (q.state == TitleQuery::State::silent && silent)
      silent->push_back(q.handle);
  return found;
}

struct ClientLink::Parser {
  wire::FrameParser frames;
};

ClientLink::ClientLink(std::string folder, ThreadQueue& queue)
    : folder_(std::move(folder)), queue_(queue) {}

ClientLink::~ClientLink() { close(); }

ConnectStatus ClientLink::connect(std::uint64_t handle, int side, Duration budget) {
  close();
  if (side != 0 && side != 1) {
    wire::log("connect: no side %d", side);
    return ConnectStatus::refused;
  }
  const sys::TimePoint deadline = sys::now() + budget;
  const int fd = wire::connect_to(wire::socket_path(folder_, handle), deadline);
  if (fd < 0) return ConnectStatus::timed_out;
  parser_ = std::make_unique<Parser>();
  Frame f;
  ConnectStatus status = ConnectStatus::timed_out;
  if (wire::write_frame(fd, kConnect, 0, static_cast<std::uint32_t>(side))) {
    for (;;) {
      const wire::WaitResult r = wire::wait_frame(fd, parser_->frames, f, deadline);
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
    ::close(fd);
    parser_.reset();
    return status;
  }
  fd_ = fd;
  side_ = side;
  id_ = f.wparam;
  closing_.store(false);
  connected_.store(true);
  reader_ = sys::start_thread(&ClientLink::read_loop, this);
  return status;
}

void ClientLink::read_loop() {
  Frame f;
  bool ended = false;
  for (;;) {
    // Every whole frame the parser holds goes on before the next wait: the first pass hands on
    // those that came in the same read as the REPLY to CONNECT.
    wire::FrameParser::Status s;
    while ((s = parser_->frames.next(f)) == wire::FrameParser::Status::frame) {
      if (f.code != kData || side_ != 0) continue;  // the device's acknowledgements are dropped
      sys::Message m;
      m.code = kData;
      m.wparam = f.wparam;
      m.lparam = static_cast<std::intptr_t>(f.lparam);
      queue_.post(std::move(m));
    }
    if (ended || s == wire::FrameParser::Status::broken) break;
    // With a full queue only the end of the connection is waited for, for a short while.
    const bool full = queue_.size() >= max_queued;
    pollfd p{fd_, static_cast<short>(full ? 0 : POLLIN), 0};
    const int n = poll(&p, 1, full ? wire::poll_ms(sys::now() + backlog_recheck) : -1);
    if (n < 0 && errno != EINTR) break;
    if (n <= 0 || (full && !(p.revents & (POLLHUP | POLLERR)))) continue;
    ended = wire::read_some(fd_, parser_->frames) == wire::ReadResult::ended;
  }
  // The device sees the end at once, not when the owner gets round to closing.
  connected_.store(false);
  shutdown(fd_, SHUT_RDWR);
  if (!closing_.load()) {
    sys::Message m;
    m.code = link_ended;
    m.wparam = id_;
    m.lparam = side_;
    queue_.post(std::move(m));
  }
}

bool ClientLink::send(std::uint32_t code, std::uint32_t wparam, std::uint32_t lparam,
                      std::span<const unsigned char> payload) {
  std::lock_guard lk(write_m_);
  if (!connected_.load()) return false;
  if (wire::write_frame(fd_, code, wparam, lparam, payload)) return true;
  // The reader sees the end and reports it.
  connected_.store(false);
  shutdown(fd_, SHUT_RDWR);
  return false;
}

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

void ClientLink::disconnect() {
  closing_.store(true);  // the device's close after DISCONNECT is no end to report
  send(kDisconnect, id_, static_cast<std::uint32_t>(side_));
  close();
}

void ClientLink::close() {
  if (fd_ < 0) return;
  closing_.store(true);
  shutdown(fd_, SHUT_RDWR);
  if (reader_.joinable()) reader_.join();
  std::lock_guard lk(write_m_);
  ::close(fd_);
  fd_ = -1;
  id_ = 0;
  side_ = -1;
  connected_.store(false);
  parser_.reset();
}

}  // namespace platform::link
