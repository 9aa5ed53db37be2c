// The device's end: what it answers to each frame, on which connection, with which id.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <linux/capability.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <utility>

#include "../src/title_file.h"
#include "link_support.h"

namespace link_test {
namespace {

// Run once at the next `listen` of this process, before it listens: another program acting
// after a starting device found its handle free and before that device put its socket in place.
std::function<void()> before_listen;
// While above zero, every connect of the test program first waits that many microseconds: a
// start's look at each running program then takes as long as on a loaded machine.
std::atomic<int> slow_connects_us{0};

}  // namespace
}  // namespace link_test

extern "C" int connect(int fd, const sockaddr* addr, socklen_t length) {
  static const auto real =
      reinterpret_cast<int (*)(int, const sockaddr*, socklen_t)>(dlsym(RTLD_NEXT, "connect"));
  if (const int us = link_test::slow_connects_us.load()) std::this_thread::sleep_for(std::chrono::microseconds(us));
  return real(fd, addr, length);
}

// Every listen of the test program goes through here, the library's included.
extern "C" int listen(int fd, int backlog) noexcept {
  static const auto real = reinterpret_cast<int (*)(int, int)>(dlsym(RTLD_NEXT, "listen"));
  if (const std::function<void()> other = std::exchange(link_test::before_listen, nullptr)) other();
  return real(fd, backlog);
}

namespace link_test {
namespace {

using platform::link::Answer;
using platform::link::testing::FakeDevice;
namespace link = platform::link;
using namespace std::chrono_literals;

constexpr char kDeviceTitle[] = "VESMORVIRTUALMIDIDEVICE:06telmar06telmar";

class ServerTest : public LinkTest {};

// Connects `peer` as `side` and answers the id the device gave.
std::uint32_t connect_raw(RawPeer& peer, int side) {
  Frame f;
  if (!peer.send(link::kConnect, 0, static_cast<std::uint32_t>(side)) || !peer.read(f) ||
      f.code != link::kReply || f.lparam != 1)
    return 0;
  return f.wparam;
}

TEST_F(ServerTest, AnswersEachFrameByItsSideAndId) {
  FakeDevice dev(dir_, 5, kDeviceTitle);
  ASSERT_TRUE(dev.ok()) << dev.error();
  RawPeer input(path_of(5)), other(path_of(5));
  ASSERT_TRUE(input.ok() && other.ok());
  const std::uint32_t id = connect_raw(input, 1);
  ASSERT_EQ(id, 1u);
  EXPECT_TRUE(dev.server().connected(1));

  // A second CONNECT for the connected side is refused and changes nothing.
  Frame f;
  ASSERT_TRUE(other.send(link::kConnect, 0, 1));
  ASSERT_TRUE(other.read(f));
  EXPECT_EQ(f.code, link::kReply);
  EXPECT_EQ(f.wparam, 0u);
  EXPECT_EQ(f.lparam, 0u);
  EXPECT_EQ(dev.server().id(1), id);
  ASSERT_TRUE(dev.wait_event(link::kRefused));

  // Each silent case is followed by a good DATA: the next frame read is its REPLY (0, 1), so
  // the silent one answered nothing.
  struct Case {
    const char* what;
    std::uint32_t code, wparam, lparam;
    std::vector<unsigned char> payload;
    bool answered;  // with REPLY (0, 0)
  } cases[] = {
      {"DATA with a wrong id", link::kData, id + 7, 0x643C90, {}, true},
      {"COPYDATA with a wrong id", link::kCopyData, id + 7, 0, {0xF0, 0x01, 0xF7}, false},
      {"DISCONNECT with a wrong id", link::kDisconnect, id + 7, 1, {}, false},
      {"DISCONNECT naming the other side", link::kDisconnect, id, 0, {}, false},
      {"CONNECT for side 2", link::kConnect, 0, 2, {}, false},
      {"an unknown code", 0x1234, id, 1, {1, 2, 3}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(input.send(c.code, c.wparam, c.lparam, c.payload));
    if (c.answered) {
      ASSERT_TRUE(input.read(f));
      EXPECT_EQ(f.code, link::kReply);
      EXPECT_EQ(f.lparam, 0u);
    }
    ASSERT_TRUE(input.send(link::kData, id, 0x407F90));
    ASSERT_TRUE(input.read(f));
    EXPECT_EQ(f.code, link::kReply);
    EXPECT_EQ(f.wparam, 0u);
    EXPECT_EQ(f.lparam, 1u);
    EXPECT_TRUE(dev.server().connected(1));
  }
  // Only the good ones were reported, and the good COPYDATA is.
  ASSERT_TRUE(input.send(link::kCopyData, id, 0, {0xF0, 0x7E, 0xF7}));
  ASSERT_TRUE(dev.wait_event(link::kSysexIn));
  std::vector<std::uint32_t> shorts;
  for (const auto& e : dev.events())
    if (e.event == link::kShortIn) shorts.push_back(e.value);
  EXPECT_EQ(shorts, std::vector<std::uint32_t>(std::size(cases), 0x407F90));
  EXPECT_EQ(dev.events().back().bytes, (std::vector<unsigned char>{0xF0, 0x7E, 0xF7}));

  // DATA on a connection that is not the input side is refused too.
  ASSERT_TRUE(other.send(link::kData, id, 0x643C90));
  ASSERT_TRUE(other.read(f));
  EXPECT_EQ(f.lparam, 0u);

  // The right DISCONNECT ends the side and the connection.
  ASSERT_TRUE(input.send(link::kDisconnect, id, 1));
  EXPECT_TRUE(input.ended());
  ASSERT_TRUE(dev.wait_event(link::kDisconnected));
  EXPECT_FALSE(dev.server().connected(1));
}

TEST_F(ServerTest, IdsCountUpOverReconnectsAndNeverRepeat) {
  FakeDevice dev(dir_, 9, kDeviceTitle);
  ASSERT_TRUE(dev.ok()) << dev.error();
  ThreadQueue q;
  std::vector<std::uint32_t> ids;
  for (int i = 0; i < 4; ++i) {
    link::ClientLink c(dir_, q);
    ASSERT_EQ(c.connect(9, i % 2), link::ConnectStatus::connected);
    ids.push_back(c.id());
    c.disconnect();
    ASSERT_TRUE(dev.wait_event(link::kDisconnected, ids.size()));
  }
  EXPECT_EQ(ids, (std::vector<std::uint32_t>{1, 2, 3, 4}));
}

TEST_F(ServerTest, EndOfFileDisconnectsTheSideEvenInsideAFrame) {
  FakeDevice dev(dir_, 9, kDeviceTitle);
  ASSERT_TRUE(dev.ok()) << dev.error();
  const std::vector<unsigned char> half_frame(8, 0);
  for (std::uint32_t round = 1; round <= 2; ++round) {
    {
      RawPeer p(path_of(9));
      ASSERT_EQ(connect_raw(p, 0), round) << "ids go on counting";
      if (round == 2) {
        ASSERT_TRUE(p.send_bytes(half_frame));
      }
    }
    ASSERT_TRUE(dev.wait_event(link::kDisconnected, round));
    EXPECT_FALSE(dev.server().connected(0));
  }
}

// Sends `peer`'s connection, which holds no side, a DATA that the device answers with a REPLY
// of 0: the seconds until the answer came, or -1 when it did not.
double reply_time(RawPeer& peer) {
  const auto start = platform::sys::now();
  Frame f;
  if (!peer.send(link::kData, 0, 0) || !peer.read(f) || f.code != link::kReply || f.lparam != 0)
    return -1;
  return seconds_since(start);
}

TEST_F(ServerTest, AtTheBoundTheQuietestConnectionWithoutASideMakesRoom) {
  FakeDevice dev(dir_, 9, kDeviceTitle);
  ASSERT_TRUE(dev.ok()) << dev.error();
  std::vector<std::unique_ptr<RawPeer>> peers;
  // Each peer is answered before the next connects, so the device has taken it: the first holds
  // side 0, the others were answered one after the other, the second longest ago.
  for (std::size_t i = 0; i < link::max_connections; ++i) {
    peers.push_back(std::make_unique<RawPeer>(path_of(9)));
    if (i == 0) {
      ASSERT_EQ(connect_raw(*peers.back(), 0), 1u);
    } else {
      ASSERT_GE(reply_time(*peers.back()), 0);
    }
  }
  RawPeer extra(path_of(9));
  EXPECT_GE(reply_time(extra), 0);
  EXPECT_TRUE(peers[1]->ended());
  EXPECT_TRUE(logged("connection closed for a new one: it was the quietest"));

  // A listing takes no place, since it reads the published title; a peer and a connect at the
  // bound each take the place of the next quietest.
  const std::vector<link::Device> listed = link::enumerate(dir_);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].title, kDeviceTitle);
  RawPeer filler(path_of(9));
  EXPECT_GE(reply_time(filler), 0);
  EXPECT_TRUE(peers[2]->ended());
  ThreadQueue q;
  link::ClientLink input(dir_, q);
  EXPECT_EQ(input.connect(9, 1), link::ConnectStatus::connected);
  EXPECT_TRUE(peers[3]->ended());
  EXPECT_TRUE(dev.server().connected(0));
  EXPECT_EQ(dev.server().id(0), 1u);

  peers.erase(peers.begin());
  ASSERT_TRUE(dev.wait_event(link::kDisconnected));
  RawPeer again(path_of(9));
  EXPECT_EQ(connect_raw(again, 0), 3u);
}

TEST_F(ServerTest, ConnectionsWithoutASideThatSayNothingAreClosed) {
  FakeDevice dev(dir_, 9, kDeviceTitle);
  ASSERT_TRUE(dev.ok()) << dev.error();
  const auto start = platform::sys::now();
  RawPeer side(path_of(9)), asking(path_of(9));
  const std::uint32_t id = connect_raw(side, 1);
  ASSERT_EQ(id, 1u);
  ASSERT_GE(reply_time(asking), 0);
  // The rest of the bound: peers that send nothing, or half a frame header and no more.
  std::vector<std::unique_ptr<RawPeer>> idle;
  for (std::size_t i = 2; i < link::max_connections; ++i) {
    idle.push_back(std::make_unique<RawPeer>(path_of(9)));
    ASSERT_TRUE(idle.back()->ok());
    if (i % 2) {
      ASSERT_TRUE(idle.back()->send_bytes(std::vector<unsigned char>(8, 0)));
    }
  }
  // At the bound a new peer takes the place of the quietest without a side, the first idle one.
  ASSERT_GE(reply_time(asking), 0);
  RawPeer extra(path_of(9));
  EXPECT_GE(reply_time(extra), 0);
  EXPECT_TRUE(idle.front()->ended(1s));
  idle.erase(idle.begin());

  // A peer that asks again within the limit keeps its connection, and a side stays held
  // however quiet it is.
  std::this_thread::sleep_for(3s);
  ASSERT_GE(reply_time(asking), 0);
  ASSERT_TRUE(idle.front()->ended(10s));
  const double closed_after = seconds_since(start);
  EXPECT_GE(closed_after, 5.0);
  EXPECT_LE(closed_after, 8.0);
  for (const auto& peer : idle) EXPECT_TRUE(peer->ended(1s));
  EXPECT_TRUE(logged("no side and nothing sent"));

  RawPeer lister(path_of(9));
  const double answered = reply_time(lister);
  EXPECT_GE(answered, 0);
  EXPECT_LE(answered, 1.0);
  EXPECT_GE(reply_time(asking), 0);
  Frame f;
  ASSERT_TRUE(side.send(link::kData, id, 0x407F90));
  ASSERT_TRUE(side.read(f));
  EXPECT_EQ(f.code, link::kReply);
  EXPECT_EQ(f.lparam, 1u);
  EXPECT_TRUE(dev.server().connected(1));
}

// Peers that send DATA again and again and read the answers to none: the device goes on reading
// them, and every other peer, while their answers pile up, and closes each for its output alone,
// either because it made no progress for the write limit or because it passed its bound.
TEST_F(ServerTest, PeersThatDoNotReadDelayNoOther) {
  FakeDevice dev(dir_, 9, kDeviceTitle);
  ASSERT_TRUE(dev.ok()) << dev.error();
  RawPeer side(path_of(9));
  const std::uint32_t id = connect_raw(side, 1);
  ASSERT_EQ(id, 1u);

  // Each peer writes through a small socket buffer, so its queries go out only as the device
  // reads them: a send that succeeds shows that the device kept reading. The answers to 10000
  // queries stay below the bound of waiting output; the fifth peer goes on until it passes it.
  std::vector<unsigned char> queries;
  for (int i = 0; i < 10000; ++i) {
    const std::vector<unsigned char> q = link::encode({link::kData, 0, 0, {}});
    queries.insert(queries.end(), q.begin(), q.end());
  }
  constexpr int kSmallBuffer = 32 * 1024;
  std::vector<std::unique_ptr<RawPeer>> deaf;
  for (int i = 0; i < 5; ++i) {
    deaf.push_back(std::make_unique<RawPeer>(path_of(9), kSmallBuffer));
    ASSERT_TRUE(deaf.back()->ok());
  }
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(deaf[i]->send_bytes(queries)) << "peer " << i;
  constexpr int kMostRounds = 16;  // answers far beyond the bound
  int rounds = 0;
  while (rounds < kMostRounds && deaf[4]->send_bytes(queries)) ++rounds;
  EXPECT_LT(rounds, kMostRounds) << "the fifth peer was closed";

  RawPeer lister(path_of(9));
  EXPECT_GE(reply_time(lister), 0);
  Frame f;
  ASSERT_TRUE(side.send(link::kData, id, 0x407F90));
  ASSERT_TRUE(side.read(f));
  EXPECT_EQ(f.code, link::kReply);
  EXPECT_EQ(f.lparam, 1u);

  auto closed_for_output = [&] {
    const std::vector<std::string> lines = log();
    return std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
      return line == "connection closed: output did not drain" ||
             line == "connection closed: output beyond its bound";
    });
  };
  const auto start = platform::sys::now();
  while (closed_for_output() < 5 && seconds_since(start) < 30) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(closed_for_output(), 5);
  for (const auto& peer : deaf) EXPECT_TRUE(peer->ended());
  EXPECT_TRUE(dev.server().connected(1));
  RawPeer later(path_of(9));
  EXPECT_GE(reply_time(later), 0);
}

// A connection that sends faster than the events are taken waits once its own backlog is full,
// in messages or in bytes: the device reads every other connection meanwhile, and once the
// events are taken every frame of the flood arrives, in order.
TEST_F(ServerTest, AFloodWaitsAloneAndLosesNothing) {
  struct Case {
    const char* flood;
    std::uint32_t code;
    int count;
    // The events waiting once the backlog is full, and at most (one read may end more frames).
    std::size_t full_at, held_at_most;
  } cases[] = {
      {"short messages", link::kData, 3 * static_cast<int>(link::max_queued), link::max_queued,
       link::max_queued + 16384 / 16},
      {"system-exclusive messages of the largest size", link::kCopyData, 200,
       link::max_queued_bytes / link::max_copydata + 1,
       link::max_queued_bytes / link::max_copydata + 3},
  };
  std::uint64_t handle = 30;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flood);
    ThreadQueue events;
    link::Server::Options o;
    o.folder = dir_;
    o.handle = ++handle;
    o.title = kDeviceTitle;
    o.events = &events;
    std::string error;
    std::unique_ptr<link::Server> server = link::Server::start(std::move(o), &error);
    ASSERT_TRUE(server) << error;
    RawPeer flood(path_of(handle));
    const std::uint32_t id = connect_raw(flood, 1);
    ASSERT_NE(id, 0u);
    // The n-th message: a note whose two data bytes count, or a system-exclusive message that
    // starts with the count.
    auto word = [](int n) {
      return static_cast<std::uint32_t>(0x90 | (n & 0x7F) << 8 | (n >> 7 & 0x7F) << 16);
    };
    auto sysex = [](int n) {
      std::vector<unsigned char> bytes(link::max_copydata, static_cast<unsigned char>(n & 0x7F));
      bytes.front() = 0xF0;
      bytes[1] = static_cast<unsigned char>(n >> 7 & 0x7F);
      bytes.back() = 0xF7;
      return bytes;
    };
    bool all_sent = true;
    std::thread sender([&] {
      for (int n = 0; n < c.count && all_sent; ++n)
        all_sent = flood.send_all(c.code == link::kData
                                      ? link::encode({link::kData, id, word(n), {}})
                                      : link::encode({link::kCopyData, id, 0, sysex(n)}));
    });
    // The flood reads its acknowledgements, as a runtime does.
    int replies = 0;
    std::thread acknowledged([&] {
      Frame f;
      while (c.code == link::kData && replies < c.count && flood.read(f))
        replies += f.code == link::kReply && f.lparam == 1;
    });

    const auto start = platform::sys::now();
    while (events.size() < c.full_at && seconds_since(start) < 10) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(200ms);
    EXPECT_LE(events.size(), c.held_at_most);
    RawPeer lister(path_of(handle));
    EXPECT_GE(reply_time(lister), 0);
    ThreadQueue q;
    link::ClientLink output(dir_, q);
    EXPECT_EQ(output.connect(handle, 0), link::ConnectStatus::connected);

    Message m;
    int next = 0;
    while (next < c.count && get_within(events, m)) {
      if (m.code != link::kShortIn && m.code != link::kSysexIn) continue;
      const bool expected =
          c.code == link::kData
              ? m.code == link::kShortIn && m.lparam == word(next)
              : m.code == link::kSysexIn && m.payload && m.payload->bytes == sysex(next);
      if (!expected) break;
      ++next;
    }
    EXPECT_EQ(next, c.count) << "the first missing";
    sender.join();
    acknowledged.join();
    EXPECT_TRUE(all_sent);
    if (c.code == link::kData) {
      EXPECT_EQ(replies, c.count);
    }
    EXPECT_TRUE(server->connected(1));
  }
}

TEST_F(ServerTest, SendsShortAndChunkedSystemExclusiveWithFlowControl) {
  FakeDevice dev(dir_, 4, kDeviceTitle);
  ASSERT_TRUE(dev.ok()) << dev.error();
  EXPECT_FALSE(dev.server().send_short(0x643C90, false)) << "side 0 is not connected";
  ThreadQueue q;
  link::ClientLink in(dir_, q);
  ASSERT_EQ(in.connect(4, 0), link::ConnectStatus::connected);

  EXPECT_TRUE(dev.server().send_short(0x643C90, false));
  Message m;
  ASSERT_TRUE(get_within(q, m));
  EXPECT_EQ(m.code, link::kData);
  EXPECT_EQ(m.wparam, in.id());
  EXPECT_EQ(m.lparam, 0x643C90);

  // Ten bytes go as three words, and the wait after the last ends with the runtime's REPLY.
  const std::vector<unsigned char> sysex = {0xF0, 1, 2, 3, 4, 5, 6, 7, 8, 0xF7, 0x55};
  bool sent = false;
  std::thread sender([&] { sent = dev.server().send_sysex(sysex, true); });
  std::vector<std::intptr_t> words;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(get_within(q, m));
    words.push_back(m.lparam);
  }
  EXPECT_TRUE(in.send_reply(true));
  sender.join();
  EXPECT_TRUE(sent);
  EXPECT_EQ(words, (std::vector<std::intptr_t>{0x030201F0, 0x07060504, 0x0000F708}));
  ASSERT_TRUE(dev.wait_frame(link::kReply));

  EXPECT_FALSE(dev.server().send_sysex(std::vector<unsigned char>{0xF0, 1, 2}, false));
  EXPECT_FALSE(dev.server().send_sysex(std::vector<unsigned char>{1, 0xF7}, false));
}

TEST_F(ServerTest, StartRefusesAHandleInUseAndRemovesDeadSockets) {
  FakeDevice first(dir_, 6, kDeviceTitle);
  ASSERT_TRUE(first.ok()) << first.error();
  FakeDevice second(dir_, 6, kDeviceTitle);
  EXPECT_FALSE(second.ok());
  EXPECT_EQ(second.error(), "handle in use");

  // A socket nobody listens on any more: the next starting device removes it.
  const std::string dead = path_of(11);
  {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, dead.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    close(fd);
  }
  FakeDevice third(dir_, 12, kDeviceTitle);
  ASSERT_TRUE(third.ok()) << third.error();
  EXPECT_NE(access(dead.c_str(), F_OK), 0);
  EXPECT_EQ(access(path_of(6).c_str(), F_OK), 0);
}

// A socket bound at `path`, listening when `listening`; its descriptor (-1 when it cannot be
// made). Closing it leaves the file, as a program that ended does.
int bind_at(const std::string& path, bool listening) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
      (listening && listen(fd, 4) != 0)) {
    close(fd);
    return -1;
  }
  return fd;
}

// The process id of a process that ended.
pid_t ended_pid() {
  const pid_t pid = fork();
  if (pid == 0) _exit(0);
  waitpid(pid, nullptr, 0);
  return pid;
}

// The names in `folder` but ".", ".." and the lock file every start shares, sorted.
std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* d = opendir(folder.c_str())) {
    while (const dirent* e = readdir(d))
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0 &&
          std::strcmp(e->d_name, platform::link::wire::turn_file) != 0)
        names.push_back(e->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// What programs that were killed while they published left under temporary names goes when the
// next program starts; what a program that runs (or may run) holds stays, whatever state it is in,
// and what a start-up killed midway moved aside of a program that runs goes back in place.
TEST_F(ServerTest, StartRemovesTheTemporariesOfProgramsThatEnded) {
  const std::string gone = std::to_string(ended_pid()), running = std::to_string(getpid());
  std::vector<int> held;  // descriptors of the programs that still run
  auto locked_title = [&](const std::string& p) {
    const int fd = open(p.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    struct flock lk {};
    lk.l_type = F_WRLCK;
    ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &lk), 0);
    held.push_back(fd);
  };
  // The names an earlier process with this process id moved files aside under: those the
  // start-ups of this process would take first for handles below 64.
  std::vector<std::string> earlier;
  for (int n = 0; n < 64; ++n)
    earlier.push_back(".vdev-" + std::to_string(n) + "-" + running + ".dead");
  struct Case {
    const char* what;
    std::string name;
    std::function<void(const std::string& path)> make;
    bool removed;
    std::string back = {};  // where the file is put back, when it is a running program's
  };
  const Case cases[] = {
      {"a title written whole, its program gone", ".vdev-5-" + gone + ".title",
       [](const std::string& p) { std::ofstream(p) << "VESMORVIRTUALMIDIDEVICE:02ab02ab"; }, true},
      {"a title empty, its program gone", ".vdev-6-" + gone + ".title",
       [](const std::string& p) { std::ofstream{p}; }, true},
      {"a socket never renamed, its program gone", ".vdev-5-" + gone + ".tmp",
       [](const std::string& p) { close(bind_at(p, true)); }, true},
      {"a socket bound but not listening, its program gone", ".vdev-6-" + gone + ".tmp",
       [](const std::string& p) { close(bind_at(p, false)); }, true},
      {"a title not locked yet, its program running", ".vdev-7-" + running + ".title",
       [](const std::string& p) { std::ofstream{p}; }, false},
      {"a socket not listening yet, its program running", ".vdev-7-" + running + ".tmp",
       [&](const std::string& p) { held.push_back(bind_at(p, false)); }, false},
      {"a locked title of a program whose process id is not ours to see",
       ".vdev-8-" + gone + ".title", locked_title, false},
      {"a listening socket of a program whose process id is not ours to see",
       ".vdev-8-" + gone + ".tmp", [&](const std::string& p) { held.push_back(bind_at(p, true)); },
       false},
      {"a title a start-up moved aside, that start-up gone", ".vdev-3-" + gone + ".dead",
       [](const std::string& p) { std::ofstream{p}; }, true},
      {"a socket a start-up moved aside, that start-up gone", ".vdev-4-" + gone + ".dead",
       [](const std::string& p) { close(bind_at(p, false)); }, true},
      {"a title a start-up that runs moved aside", ".vdev-4000000000-" + running + ".dead",
       [](const std::string& p) { std::ofstream{p}; }, false},
      {"a symbolic link under a temporary's name", ".vdev-9-" + gone + ".title",
       [](const std::string& p) { ASSERT_EQ(symlink("elsewhere", p.c_str()), 0); }, false},
      {"not a temporary's name", ".vdev-9-" + gone + ".titles",
       [](const std::string& p) { std::ofstream{p}; }, false},
      {"a process id with a sign", ".vdev-9--" + gone + ".title",
       [](const std::string& p) { std::ofstream{p}; }, false},
      {"a socket its program left in place, its program gone", "vdev-13.sock",
       [](const std::string& p) { close(bind_at(p, true)); }, true},
      {"a title its program left in place, its program gone", "vdev-13.title",
       [](const std::string& p) { std::ofstream(p) << "VESMORVIRTUALMIDIDEVICE:04dead04dead"; },
       true},
      {"a running program's socket a start-up that ended moved aside", ".vdev-14-" + gone + ".dead",
       [&](const std::string& p) { held.push_back(bind_at(p, true)); }, true, "vdev-14.sock"},
      {"a running program's title a start-up that ended moved aside, under a name it took next",
       ".vdev-14-" + gone + "-1.dead", locked_title, true, "vdev-14.title"},
      {"a running program's socket moved aside, its name taken again", ".vdev-15-" + gone + ".dead",
       [&](const std::string& p) {
         held.push_back(bind_at(p, true));
         held.push_back(bind_at(dir_ + "/vdev-15.sock", true));
       },
       false},
  };
  for (const std::string& name : earlier) std::ofstream{dir_ + "/" + name};
  for (const Case& c : cases) c.make(dir_ + "/" + c.name);
  for (int fd : held) ASSERT_GE(fd, 0);
  std::vector<ino_t> inodes;
  for (const Case& c : cases) {
    struct stat st;
    ASSERT_EQ(lstat((dir_ + "/" + c.name).c_str(), &st), 0) << c.what;
    inodes.push_back(st.st_ino);
  }
  // A socket left at the starting program's own handle by one that ended.
  close(bind_at(path_of(12), true));
  {
    FakeDevice next(dir_, 12, kDeviceTitle);
    ASSERT_TRUE(next.ok()) << next.error();
    std::vector<std::string> left = {"vdev-12.sock", "vdev-12.title", "vdev-15.sock"};
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      const Case& c = cases[i];
      SCOPED_TRACE(c.what);
      struct stat st;
      EXPECT_EQ(lstat((dir_ + "/" + c.name).c_str(), &st) != 0, c.removed);
      if (!c.removed) left.push_back(c.name);
      if (c.back.empty()) continue;
      EXPECT_TRUE(lstat((dir_ + "/" + c.back).c_str(), &st) == 0 && st.st_ino == inodes[i]);
      left.push_back(c.back);
    }
    // Nothing else: the names left aside earlier stay, and every file moved aside to be removed
    // was removed.
    left.insert(left.end(), earlier.begin(), earlier.end());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(names_in(dir_), left);
    const std::vector<link::Device> listed = link::enumerate(dir_);
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].handle, 12u);
    EXPECT_EQ(listed[1].handle, 14u);
  }
  for (int fd : held) close(fd);
}

// A program that restarts with the handle of one that ended may put its socket and its title in
// place while another program's start-up is removing the ones left behind: the start-up removes
// the dead files and never the new ones. The start-up says what it is about to remove between
// finding a file dead and removing it, so the log hook plays the restarting program right then.
TEST_F(ServerTest, StartUpCleaningNeverRemovesTheFilesOfAProgramThatJustStarted) {
  const std::string socket = path_of(7), title = link::title_file::path(dir_, 7);
  const std::string temp = dir_ + "/.vdev-7-" + std::to_string(getpid()) + ".tmp";
  close(bind_at(socket, true));
  std::ofstream(title) << "VESMORVIRTUALMIDIDEVICE:04dead04dead";
  struct stat dead_socket, dead_title;
  ASSERT_EQ(lstat(socket.c_str(), &dead_socket), 0);
  ASSERT_EQ(lstat(title.c_str(), &dead_title), 0);

  // The restarted program: its socket renamed into place after listen, then its title.
  int listening = -1;
  link::title_file::Published published;
  bool published_ok = false;
  std::vector<std::string> lines;
  link::set_log_hook([&](const std::string& line) {
    lines.push_back(line);
    if (line.find(socket + ": its device program ended") != std::string::npos && listening < 0) {
      listening = bind_at(temp, true);
      rename(temp.c_str(), socket.c_str());
    }
    if (line.find(title + ": its device program ended") != std::string::npos && !published_ok) {
      std::string why;
      published_ok = published.publish(dir_, 7, "VESMORVIRTUALMIDIDEVICE:05again05again", &why);
    }
  });
  {
    FakeDevice cleaner(dir_, 12, kDeviceTitle);
    ASSERT_TRUE(cleaner.ok()) << cleaner.error();
    EXPECT_GE(listening, 0) << "the dead socket was found";
    EXPECT_TRUE(published_ok) << "the dead title was found";
    struct stat st;
    EXPECT_TRUE(lstat(socket.c_str(), &st) == 0 && st.st_ino != dead_socket.st_ino)
        << "the new socket is in place";
    EXPECT_TRUE(lstat(title.c_str(), &st) == 0 && st.st_ino != dead_title.st_ino)
        << "the new title is in place";
    const std::vector<link::Device> found = link::enumerate(dir_);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].handle, 7u);
    EXPECT_EQ(found[0].title, "VESMORVIRTUALMIDIDEVICE:05again05again");
  }
  for (const std::string& file : {socket, title})
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        file + " kept: a device program put it in place meanwhile"),
              lines.end())
        << file;
  // Nothing else is left beside the restarted program.
  EXPECT_EQ(names_in(dir_), (std::vector<std::string>{"vdev-7.sock", "vdev-7.title"}));
  link::set_log_hook(nullptr);
  close(listening);
}

// Two programs that start with one handle at once both find it free; the one that puts its socket
// in place second fails and leaves the first one's alone. Another program plays the first, right
// before the library's start listens, which is after its check and before its rename.
TEST_F(ServerTest, OfTwoProgramsStartingWithOneHandleOnlyOneStarts) {
  const std::string other = dir_ + "/other.sock";
  int listening = -1;
  struct stat first;
  before_listen = [&] {
    listening = bind_at(other, true);
    ASSERT_EQ(lstat(other.c_str(), &first), 0);
    ASSERT_EQ(rename(other.c_str(), path_of(13).c_str()), 0);
  };
  FakeDevice second(dir_, 13, kDeviceTitle);
  EXPECT_GE(listening, 0) << "the first program put its socket in place";
  EXPECT_FALSE(second.ok());
  EXPECT_EQ(second.error(), "handle in use");
  struct stat st;
  EXPECT_TRUE(lstat(path_of(13).c_str(), &st) == 0 && st.st_ino == first.st_ino);
  EXPECT_TRUE(RawPeer(path_of(13)).ok()) << "the first program is reached";
  EXPECT_EQ(names_in(dir_), std::vector<std::string>{"vdev-13.sock"}) << "the second left nothing";
  close(listening);
  before_listen = nullptr;
}

// A process that takes the lock of `folder` as `operation` and stops, as a program stopped
// during its start-up; its id once it is stopped, -1 when that fails.
pid_t stopped_holder(const std::string& folder, int operation) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || flock(fd, operation) != 0) _exit(1);
    raise(SIGSTOP);
    _exit(0);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, WUNTRACED) != pid || !WIFSTOPPED(status)) return -1;
  return pid;
}

// The name of process `pid` as /proc/PID/comm gives it.
std::string process_name(pid_t pid) {
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

// How many waits of process `pid` (this one by default) for a lock on `folder` /proc/locks lists
// ("->" lines).
int lock_waits_on(const std::string& folder, pid_t pid = getpid()) {
  struct stat st;
  if (stat(folder.c_str(), &st) != 0) return -1;
  char inode[64];
  std::snprintf(inode, sizeof inode, " %d %02x:%02x:%lu ", static_cast<int>(pid),
                major(st.st_dev), minor(st.st_dev), static_cast<unsigned long>(st.st_ino));
  std::ifstream locks("/proc/locks");
  int waits = 0;
  for (std::string line; std::getline(locks, line);)
    waits += line.find("->") != std::string::npos && line.find(inode) != std::string::npos;
  return waits;
}

// A program stopped while it holds the link folder's lock, as either step of a start holds it
// (cleaning: shared; putting its socket in place: exclusive), refuses a start once `lock_wait`
// has passed, never sooner: the start puts nothing in place and names the folder and the
// program that held it. Held shared, the start still cleaned. Its wait for the lock lets go of
// it once the holder does.
TEST_F(ServerTest, AProgramStoppedWhileItHoldsTheFolderLockRefusesAStartAtTheBound) {
  const std::string waited =
      std::to_string(std::chrono::duration_cast<std::chrono::seconds>(link::lock_wait).count());
  for (const int held : {LOCK_EX, LOCK_SH}) {
    SCOPED_TRACE(held == LOCK_EX ? "held exclusively" : "held shared");
    const std::string dead = path_of(11);
    close(bind_at(dead, false));
    const pid_t holder = stopped_holder(dir_, held);
    ASSERT_GT(holder, 0);
    const std::string name = process_name(holder);
    const auto start = platform::sys::now();
    auto starting = std::async(std::launch::async, [&] {
      return std::make_unique<FakeDevice>(dir_, 31, kDeviceTitle);
    });
    const bool in_time = starting.wait_for(link::lock_wait + 20s) == std::future_status::ready;
    const double took = seconds_since(start);
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    std::unique_ptr<FakeDevice> dev = starting.get();
    ASSERT_TRUE(in_time) << "the start waited for the stopped program without bound";
    EXPECT_GE(took, std::chrono::duration<double>(link::lock_wait).count());
    ASSERT_FALSE(dev->ok());
    EXPECT_EQ(dev->error(), "link folder " + dir_ + " held by process " + std::to_string(holder) +
                                " (" + name + ") for " + waited + " s");
    EXPECT_EQ(names_in(dir_), held == LOCK_SH ? std::vector<std::string>{}
                                              : std::vector<std::string>{"vdev-11.sock"});
    const auto deadline = platform::sys::now() + 10s;
    while (lock_waits_on(dir_) != 0 && platform::sys::now() < deadline)
      std::this_thread::sleep_for(1ms);
    EXPECT_EQ(lock_waits_on(dir_), 0) << "a wait for the lock outlived its holder";
    unlink(dead.c_str());
  }
  FakeDevice after(dir_, 31, kDeviceTitle);
  EXPECT_TRUE(after.ok()) << after.error();
}

// Processes that start devices in `folder` one after another and keep the last 300 running, as
// programs that come and go in a full folder; they stop when the pipe `stop` is closed (or this process
// ends). Each writes a byte to the pipe `going` once its first start is done.
std::vector<pid_t> start_streams(const std::string& folder, int count, const int stop[2],
                                 const int going[2]) {
  std::vector<pid_t> pids;
  for (int i = 0; i < count; ++i) {
    const pid_t pid = fork();
    if (pid == 0) {
      close(stop[1]);
      close(going[0]);
      std::uint64_t handle = 100000 * (i + 1);
      std::deque<std::unique_ptr<link::Server>> running;
      for (bool first = true;; first = false) {
        pollfd p{stop[0], POLLIN, 0};
        if (poll(&p, 1, 0) != 0) _exit(0);
        link::Server::Options o;
        o.folder = folder;
        o.handle = handle++;
        o.title = kDeviceTitle;
        std::string error;
        if (running.size() == 300) running.pop_front();
        running.push_back(link::Server::start(std::move(o), &error));
        if (!running.back()) _exit(1);
        if (first && write(going[1], "g", 1) != 1) _exit(1);
      }
    }
    if (pid > 0) pids.push_back(pid);
  }
  return pids;
}

// Starts beside a steady stream of other programs' starts in the same folder, and a burst of
// starts at once, wait their turn at the folder's lock: every one starts, and none waits anywhere
// near the bound.
TEST_F(ServerTest, StartsAmongOthersWaitTheirTurnAtTheFolderLock) {
  std::atomic<std::uint64_t> next_handle{100};
  auto start_one = [&](double& took) {
    link::Server::Options o;
    o.folder = dir_;
    o.handle = next_handle++;
    o.title = kDeviceTitle;
    std::string error;
    const auto start = platform::sys::now();
    const bool ok = link::Server::start(std::move(o), &error) != nullptr;
    took = seconds_since(start);
    if (!ok) ADD_FAILURE() << error;
  };
  const double bound = std::chrono::duration<double>(link::lock_wait).count() / 2;
  {
    // Programs that run make every start's clean-up take a while, under the shared lock.
    std::vector<int> running;
    for (std::uint64_t h = 5000; h < 5300; ++h) running.push_back(bind_at(path_of(h), true));
    int stop[2], going[2];
    ASSERT_EQ(pipe2(stop, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(going, O_CLOEXEC), 0);
    const std::vector<pid_t> streams = start_streams(dir_, 4, stop, going);
    close(stop[0]);
    close(going[1]);
    // Every stream is going before the starts that are timed.
    int started = 0;
    char byte;
    for (pollfd p{going[0], POLLIN, 0}; started < 4 && poll(&p, 1, 30000) == 1 &&
                                        read(going[0], &byte, 1) == 1;)
      ++started;
    double worst = 0;
    for (int i = 0; i < 30 && started == 4; ++i) {
      double took;
      start_one(took);
      worst = std::max(worst, took);
      std::this_thread::sleep_for(10ms);
    }
    close(stop[1]);
    close(going[0]);
    int ended_well = 0;
    for (const pid_t pid : streams) {
      int status = 0;
      ended_well += waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    for (const int fd : running) close(fd);
    ASSERT_EQ(started, 4) << "the other programs' starts";
    EXPECT_EQ(ended_well, 4) << "every start of the other programs succeeded";
    EXPECT_LT(worst, bound) << "beside a stream";
  }
  std::vector<double> took(32);
  std::atomic<int> waiting{static_cast<int>(took.size())};
  std::vector<std::thread> burst;
  for (double& t : took)
    burst.emplace_back([&] {
      --waiting;
      while (waiting.load() > 0) std::this_thread::yield();
      start_one(t);
    });
  for (std::thread& t : burst) t.join();
  EXPECT_LT(*std::max_element(took.begin(), took.end()), bound) << "at once";
}

// Takes from the calling thread (a thread's capabilities are its own) the right to read and
// search whatever it likes, which a test run as root has.
bool drop_override_of_file_modes() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH})
    data[cap / 32].effective &= ~(1u << (cap % 32));
  return syscall(SYS_capset, &header, data) == 0;
}

// Counts a turn at the lock of `folder` as a start that takes it does.
void count_turn(const std::string& folder) {
  const int fd = open((folder + "/" + link::wire::turn_file).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  std::uint64_t turns = 0;
  if (pread(fd, &turns, sizeof turns, 0) != sizeof turns) turns = 0;
  ++turns;
  EXPECT_EQ(pwrite(fd, &turns, sizeof turns, 0), static_cast<ssize_t>(sizeof turns));
  close(fd);
}

// A start waits for the lock as long as others take their turns at it, past `lock_wait` in all,
// and starts once it is free.
TEST_F(ServerTest, AStartWaitsAsLongAsTurnsPass) {
  const int held = open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  const auto start = platform::sys::now();
  auto starting = std::async(std::launch::async, [&] {
    return std::make_unique<FakeDevice>(dir_, 41, kDeviceTitle);
  });
  // Turns that others take, each within the bound, for longer than the bound in all.
  for (int i = 0; i < 6; ++i) {
    std::this_thread::sleep_for(link::lock_wait / 4);
    count_turn(dir_);
  }
  close(held);
  std::unique_ptr<FakeDevice> dev = starting.get();
  EXPECT_TRUE(dev->ok()) << dev->error();
  EXPECT_GT(seconds_since(start), std::chrono::duration<double>(link::lock_wait).count());
}

// A program stopped while it waits for the lock holds up no other start, and when it goes on,
// starts: a wait holds nothing, and the time it spent stopped is no turn that did not pass.
TEST_F(ServerTest, AStartStoppedWhileItWaitsHoldsUpNoOtherAndGoesOn) {
  const int held = open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  const pid_t waiter = fork();
  if (waiter == 0) {
    close(held);  // the lock is the open's, which the parent lets go
    link::Server::Options o;
    o.folder = dir_;
    o.handle = 51;
    o.title = kDeviceTitle;
    _exit(link::Server::start(std::move(o), nullptr) ? 0 : 1);
  }
  ASSERT_GT(waiter, 0);
  auto deadline = platform::sys::now() + 10s;
  while (lock_waits_on(dir_, waiter) != 1 && platform::sys::now() < deadline)
    std::this_thread::sleep_for(1ms);
  EXPECT_EQ(lock_waits_on(dir_, waiter), 1);
  kill(waiter, SIGSTOP);
  int status = 0;
  ASSERT_EQ(waitpid(waiter, &status, WUNTRACED), waiter);
  close(held);
  {
    FakeDevice other(dir_, 52, kDeviceTitle);
    EXPECT_TRUE(other.ok()) << other.error();
  }
  std::this_thread::sleep_for(link::lock_wait);  // stopped for longer than the bound
  kill(waiter, SIGCONT);
  ASSERT_EQ(waitpid(waiter, &status, 0), waiter);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the stopped start was refused";
}

using Starting = std::future<std::unique_ptr<FakeDevice>>;

// Starts in `folder`, one each `period`, that each find a dead temporary to clean (of the ended
// process `ended`), until `waiting` is done or five times the bound passed; each then waits for
// its own turn. Whether `waiting` was done while they came.
bool start_cleaning_starts(const std::string& folder, pid_t ended, platform::sys::Duration period,
                           Starting& waiting, std::vector<Starting>& stream) {
  const auto end = platform::sys::now() + 5 * link::lock_wait;
  for (std::uint64_t h = 1000; platform::sys::now() < end; ++h) {
    close(bind_at(folder + "/.vdev-" + std::to_string(h) + "-" + std::to_string(ended) + ".tmp", false));
    stream.push_back(std::async(std::launch::async, [folder, h] {
      return std::make_unique<FakeDevice>(folder, h, kDeviceTitle);
    }));
    std::this_thread::sleep_for(period);
    if (waiting.wait_for(0s) == std::future_status::ready) return true;
  }
  return false;
}

// Clean-ups that pass beside a program that keeps the folder shared are no turns for a start
// that waits to put its socket in place: it is refused at the bound while they go on.
TEST_F(ServerTest, CleanUpsBesideAHeldFolderDoNotKeepAStartWaiting) {
  const int held = open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_EQ(flock(held, LOCK_SH), 0);
  Starting waiting = std::async(std::launch::async, [&] {
    return std::make_unique<FakeDevice>(dir_, 71, kDeviceTitle);
  });
  std::vector<Starting> stream;
  const bool refused_meanwhile = start_cleaning_starts(dir_, ended_pid(), 100ms, waiting, stream);
  std::unique_ptr<FakeDevice> dev = waiting.get();
  close(held);
  stream.clear();
  EXPECT_FALSE(dev->ok());
  EXPECT_TRUE(refused_meanwhile) << "the start waited for the clean-ups' end";
}

// A clean-up holds the shared lock only for what it found to do, not while it looks at each
// running program: beside a stream of starts that each clean one dead file in a folder of many
// running programs, which they take long to look at, a start gets its turn to put its socket in
// place.
TEST_F(ServerTest, CleanUpsBesideManyRunningProgramsLetAStartIn) {
  std::vector<int> running;
  for (std::uint64_t h = 5000; h < 5200; ++h) running.push_back(bind_at(path_of(h), true));
  slow_connects_us = 2000;
  Starting waiting = std::async(std::launch::async, [&] {
    return std::make_unique<FakeDevice>(dir_, 71, kDeviceTitle);
  });
  std::vector<Starting> stream;
  start_cleaning_starts(dir_, ended_pid(), 50ms, waiting, stream);
  std::unique_ptr<FakeDevice> dev = waiting.get();
  slow_connects_us = 0;
  stream.clear();
  for (const int fd : running) close(fd);
  EXPECT_TRUE(dev->ok()) << dev->error();
}

// The count of turns serves the waits alone: a start goes on where its file cannot be opened
// (here a folder stands in its place; another user's file does the same).
TEST_F(ServerTest, AStartGoesOnWithoutTheCountOfTurns) {
  ASSERT_EQ(mkdir((dir_ + "/" + link::wire::turn_file).c_str(), 0700), 0);
  FakeDevice dev(dir_, 61, kDeviceTitle);
  EXPECT_TRUE(dev.ok()) << dev.error();
}

// A link folder this user may write and search but not read (mode 0300): programs start in it,
// are reached by their handles, and one handle still starts once.
TEST_F(ServerTest, AFolderThatMayNotBeReadServesAsAnyOther) {
  ASSERT_EQ(chmod(dir_.c_str(), 0300), 0);
  std::unique_ptr<FakeDevice> first, second;
  bool unreadable = false;
  std::thread([&] {
    if (!drop_override_of_file_modes()) return;
    unreadable = open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) < 0 && errno == EACCES;
    first = std::make_unique<FakeDevice>(dir_, 5, kDeviceTitle);
    second = std::make_unique<FakeDevice>(dir_, 5, kDeviceTitle);
  }).join();
  ASSERT_TRUE(unreadable) << "the folder could be read";
  ASSERT_TRUE(first->ok()) << first->error();
  EXPECT_FALSE(second->ok());
  EXPECT_EQ(second->error(), "handle in use");
  RawPeer peer(path_of(5));
  ASSERT_TRUE(peer.ok());
  EXPECT_EQ(connect_raw(peer, 1), 1u);
}

TEST_F(ServerTest, StoppingRemovesItsSocketAndEndsItsConnections) {
  ThreadQueue q;
  link::ClientLink in(dir_, q);
  {
    FakeDevice dev(dir_, 8, kDeviceTitle);
    ASSERT_TRUE(dev.ok()) << dev.error();
    ASSERT_EQ(in.connect(8, 0), link::ConnectStatus::connected);
  }
  Message m;
  ASSERT_TRUE(get_within(q, m));
  EXPECT_EQ(m.code, link::link_ended);
  EXPECT_FALSE(in.connected());
  EXPECT_FALSE(in.send_reply(true));
  EXPECT_NE(access(path_of(8).c_str(), F_OK), 0);
}

}  // namespace
}  // namespace link_test
