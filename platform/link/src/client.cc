// The runtime's end of the link: listing device programs by their published titles, and one
// connected side per ClientLink.
#include <dirent.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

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
  while (const dirent* e = readdir(dir)) {
    std::uint64_t handle;
    if (!wire::parse_file_name(e->d_name, ".sock", handle)) continue;
    Device device{handle, {}};
    if (title_file::read(title_file::path(folder, handle), device.title) == title_file::Found::live)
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
  if (send(kDisconnect, id_, static_cast<std::uint32_t>(side_)) && side_ == 1) {
    // The device closes the connection once it has taken the DISCONNECT, and so all that came
    // before it; a close of ours before that would fail the acknowledgements it still writes.
    // The connection ends too when the reader sees an end or a write fails. Side 0 carries
    // nothing to the device but acknowledgements, which a close no longer needs.
    const sys::TimePoint deadline = sys::now() + write_limit;
    pollfd p{fd_, 0, 0};
    for (int ms; p.revents == 0 && (ms = wire::poll_ms(deadline)) > 0;)
      if (poll(&p, 1, ms) < 0 && errno != EINTR) break;
  }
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
