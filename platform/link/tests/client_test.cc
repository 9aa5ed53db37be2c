// The runtime's end: listing, connecting, the reader thread and bounded sends.
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <functional>
#include <thread>
#include <optional>

#include "link_support.h"

namespace link_test {
namespace {

using platform::link::Answer;
using platform::link::ConnectStatus;
using platform::link::testing::FakeDevice;
using platform::sys::now;
using namespace std::chrono_literals;
namespace link = platform::link;

constexpr char kTitle[] = "VESMORVIRTUALMIDIDEVICE:06telmar06telmar";

class ClientTest : public LinkTest {};

sockaddr_un address_of(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return addr;
}

// A socket listening at `addr` that nothing serves; -1 when it cannot be made.
int listen_at(const sockaddr_un& addr, int backlog) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, backlog) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// A socket listening at `addr` that takes no connection: its queue is filled with connections
// that `queued` holds. -1 when it cannot be made.
int jammed_at(const sockaddr_un& addr, std::vector<int>& queued) {
  const int jammed = listen_at(addr, 0);
  if (jammed < 0) return -1;
  for (;;) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
      close(fd);
      return jammed;
    }
    queued.push_back(fd);
  }
}

// The longest a listing with silent devices may take, with room for a busy machine.
double listing_bound() { return std::chrono::duration<double>(link::listing_budget).count() + 1.5; }

TEST_F(ClientTest, EnumerateListsAnsweringDevicesByHandle) {
  EXPECT_TRUE(link::enumerate(dir_).empty());
  FakeDevice seven(dir_, 7, "VESMORVIRTUALMIDIDEVICE:05seven05seven");
  FakeDevice three(dir_, 3, "VESMORVIRTUALMIDIDEVICE:05three05three");
  FakeDevice mute(dir_, 5, kTitle);
  ASSERT_TRUE(seven.ok() && three.ok() && mute.ok());
  mute.server().set_title_answers(false);

  const auto start = now();
  auto found = link::enumerate(dir_);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].handle, 3u);
  EXPECT_EQ(found[0].title, "VESMORVIRTUALMIDIDEVICE:05three05three");
  EXPECT_EQ(found[1].handle, 7u);
  EXPECT_LT(seconds_since(start), listing_bound()) << "a silent device costs one listing budget";
  EXPECT_TRUE(logged("no title in time"));

  // A new title is what the next listing sees; one above 1023 bytes is cut there.
  seven.server().set_title("VESMORVIRTUALMIDIDEVICE:03abc06telmar");
  three.server().set_title(std::string(2000, 'x'));
  found = link::enumerate(dir_);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].title, std::string(1023, 'x'));
  EXPECT_EQ(found[1].title, "VESMORVIRTUALMIDIDEVICE:03abc06telmar");
}

// Every device is asked at once: twenty silent devices and one whose listener takes no
// connection cost one listing budget together (one after the other they would cost 42 s), and
// the devices that answer around them are all listed.
TEST_F(ClientTest, SilentDevicesShareOneDeadline) {
  std::vector<std::unique_ptr<FakeDevice>> devs;
  for (std::uint64_t h = 10; h < 30; ++h) {
    devs.push_back(std::make_unique<FakeDevice>(dir_, h, kTitle));
    ASSERT_TRUE(devs.back()->ok());
    devs.back()->server().set_title_answers(false);
  }
  for (std::uint64_t h : {1, 15000, 99}) {
    devs.push_back(std::make_unique<FakeDevice>(dir_, h, kTitle));
    ASSERT_TRUE(devs.back()->ok());
  }
  std::vector<int> queued;
  const int jammed = jammed_at(address_of(path_of(50)), queued);
  ASSERT_GE(jammed, 0);

  const auto start = now();
  const auto found = link::enumerate(dir_);
  const double took = seconds_since(start);
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].handle, 1u);
  EXPECT_EQ(found[1].handle, 99u);
  EXPECT_EQ(found[2].handle, 15000u);
  EXPECT_LT(took, listing_bound());
  EXPECT_TRUE(logged(path_of(50) + ": no title in time"));
  EXPECT_TRUE(logged(path_of(29) + ": no title in time"));
  for (int fd : queued) close(fd);
  close(jammed);
}

// Listeners that answer a title query with an oversize TITLE, or close at once, are left out
// without waiting for the deadline; the device beside them is listed.
TEST_F(ClientTest, DevicesThatAnswerNonsenseAreSkipped) {
  FakeDevice good(dir_, 7, kTitle);
  ASSERT_TRUE(good.ok());
  std::vector<int> listeners;
  for (std::uint64_t h : {5, 6}) {
    listeners.push_back(listen_at(address_of(path_of(h)), 4));
    ASSERT_GE(listeners.back(), 0);
  }
  std::thread answerer([&] {
    close(accept(listeners[1], nullptr, nullptr));
    const int oversize = accept(listeners[0], nullptr, nullptr);
    unsigned char query[16];
    EXPECT_EQ(recv(oversize, query, sizeof query, MSG_WAITALL), 16);
    std::vector<unsigned char> bytes = platform::link::wire::encode(link::kTitle, 0, 0, {});
    bytes[12] = 0xFF;  // a length of 0xFFFF, above the title's limit
    bytes[13] = 0xFF;
    EXPECT_EQ(write(oversize, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    EXPECT_EQ(read(oversize, query, 1), 0);  // the client closes
    close(oversize);
  });
  const auto found = link::enumerate(dir_);
  answerer.join();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].handle, 7u);
  EXPECT_TRUE(logged("frame 0x0002 of 65535 bytes refused"));
  EXPECT_FALSE(logged("no title in time"));
  for (int fd : listeners) close(fd);
}

// Devices that answer late, as on a loaded machine, are waited for: each is listed, however
// long after the others its answer comes, as long as it comes within the listing's budget.
TEST_F(ClientTest, LateTitlesAreWaitedFor) {
  FakeDevice prompt(dir_, 1, kTitle);
  ASSERT_TRUE(prompt.ok());
  const std::chrono::milliseconds delays[] = {300ms, 500ms, 800ms};
  std::vector<std::unique_ptr<FakeDevice>> late;
  for (std::uint64_t h = 2; h <= 4; ++h) {
    late.push_back(std::make_unique<FakeDevice>(dir_, h, "VESMORVIRTUALMIDIDEVICE:04late04late"));
    ASSERT_TRUE(late.back()->ok());
    late.back()->server().set_reading(false);  // the query waits unread
  }
  const auto start = now();
  std::thread waker([&] {
    for (std::size_t i = 0; i < late.size(); ++i) {
      std::this_thread::sleep_until(start + delays[i]);
      late[i]->server().set_reading(true);
    }
  });
  std::vector<std::uint64_t> silent;
  const auto found = link::enumerate(dir_, &silent);
  waker.join();
  ASSERT_EQ(found.size(), 4u);
  for (std::size_t i = 0; i < found.size(); ++i) EXPECT_EQ(found[i].handle, i + 1);
  EXPECT_EQ(found[3].title, "VESMORVIRTUALMIDIDEVICE:04late04late");
  EXPECT_TRUE(silent.empty());
  EXPECT_FALSE(logged("no title in time"));
}

// Programs that run but give no title are reported apart: one that takes the query and never
// answers (it holds the listing only until its deadline), one that closes without answering,
// and a listener whose queue is full. More silent ones than are asked at once are all reported,
// those never asked by looking whether they listen. A socket nobody listens on is in neither.
TEST_F(ClientTest, SilentProgramsAreReportedAndHoldTheListingOnlyUntilItsDeadline) {
  FakeDevice good(dir_, 7, kTitle);
  ASSERT_TRUE(good.ok());
  std::vector<std::unique_ptr<FakeDevice>> mute;
  for (std::uint64_t h = 10; h < 75; ++h) {
    mute.push_back(std::make_unique<FakeDevice>(dir_, h, kTitle));
    ASSERT_TRUE(mute.back()->ok());
    mute.back()->server().set_title_answers(false);
  }
  const int closer = listen_at(address_of(path_of(6)), 4);
  ASSERT_GE(closer, 0);
  std::thread closing([&] {
    pollfd p{closer, POLLIN, 0};
    if (poll(&p, 1, 5000) == 1) close(accept(closer, nullptr, nullptr));
  });
  std::vector<int> queued;
  const int jammed = jammed_at(address_of(path_of(100)), queued);
  ASSERT_GE(jammed, 0);
  const int dead = socket(AF_UNIX, SOCK_STREAM, 0);
  const sockaddr_un dead_addr = address_of(path_of(2));
  ASSERT_EQ(bind(dead, reinterpret_cast<const sockaddr*>(&dead_addr), sizeof dead_addr), 0);
  close(dead);  // the file stays, nobody listens

  std::vector<std::uint64_t> silent{99};  // replaced, not added to
  const auto start = now();
  const auto found = link::enumerate(dir_, &silent);
  const double took = seconds_since(start);
  closing.join();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].handle, 7u);
  std::vector<std::uint64_t> expected{6};
  for (std::uint64_t h = 10; h < 75; ++h) expected.push_back(h);
  expected.push_back(100);
  EXPECT_EQ(silent, expected);
  EXPECT_LT(took, listing_bound());
  EXPECT_TRUE(logged(path_of(74) + ": no title in time"));
  EXPECT_TRUE(logged(path_of(100) + ": no title in time"));
  for (int fd : queued) close(fd);
  close(jammed);
  close(closer);
}

// However many programs below the one that answers take the query and never answer, or never
// take the connection (as a stopped program does), it is still asked within the listing's budget
// and listed, and each of them is reported silent.
TEST_F(ClientTest, SilentListenersBelowADeviceDoNotHideIt) {
  for (const std::uint64_t count : {64, 100}) {
    SCOPED_TRACE(count);
    const std::string folder = dir_ + "/" + std::to_string(count);
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    std::vector<std::unique_ptr<FakeDevice>> mute;
    std::vector<int> stopped;
    std::vector<std::uint64_t> expected;
    for (std::uint64_t h = 1; h <= count; ++h) {
      expected.push_back(h);
      if (h % 2) {
        mute.push_back(std::make_unique<FakeDevice>(folder, h, kTitle));
        ASSERT_TRUE(mute.back()->ok());
        mute.back()->server().set_title_answers(false);
      } else {
        stopped.push_back(listen_at(address_of(platform::link::wire::socket_path(folder, h)), 4));
        ASSERT_GE(stopped.back(), 0);
      }
    }
    FakeDevice telmar(folder, 1000, kTitle);
    ASSERT_TRUE(telmar.ok());

    std::vector<std::uint64_t> silent;
    const auto start = now();
    const auto found = link::enumerate(folder, &silent);
    const double took = seconds_since(start);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].handle, 1000u);
    EXPECT_EQ(found[0].title, kTitle);
    EXPECT_EQ(silent, expected);
    EXPECT_LT(took, listing_bound());
    for (int fd : stopped) close(fd);
  }
}

TEST_F(ClientTest, EnumerateSkipsNamesAndFilesThatAreNotDevices) {
  FakeDevice dev(dir_, 1, kTitle);
  ASSERT_TRUE(dev.ok());
  for (const char* name : {"vdev-01.sock", "vdev-.sock", "vdev-2.sockx", "vdev-3.sock",
                           "vdev-99999999999999999999.sock", "other.sock"}) {
    const std::string path = dir_ + "/" + name;
    FILE* f = std::fopen(path.c_str(), "w");  // not sockets: none may be listed or connected
    ASSERT_NE(f, nullptr);
    std::fclose(f);
  }
  ASSERT_EQ(symlink(path_of(1).c_str(), path_of(4).c_str()), 0);
  const auto found = link::enumerate(dir_);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].handle, 1u);
}

TEST_F(ClientTest, ConnectAnswersConnectedRefusedOrTimedOut) {
  FakeDevice dev(dir_, 2, kTitle);
  ASSERT_TRUE(dev.ok());
  ThreadQueue q;
  link::ClientLink a(dir_, q), b(dir_, q);

  dev.server().set_answer(1, Answer::refuse);
  EXPECT_EQ(a.connect(2, 1), ConnectStatus::refused);
  EXPECT_FALSE(a.connected());
  EXPECT_FALSE(a.send_data(0x643C90)) << "nothing goes out on a side that is not connected";
  dev.server().set_answer(1, Answer::accept);
  ASSERT_EQ(a.connect(2, 1), ConnectStatus::connected);
  EXPECT_EQ(b.connect(2, 1), ConnectStatus::refused) << "one connection per side";
  EXPECT_EQ(b.connect(2, 3), ConnectStatus::refused) << "no such side";
  EXPECT_EQ(b.connect(77, 0), ConnectStatus::timed_out) << "no such device";

  // A device that answers too late: the attempt gives up after about 2 s and closes, so the
  // late answer connects nothing and the next attempt succeeds.
  dev.server().set_answer(0, Answer::hold);
  const auto start = now();
  EXPECT_EQ(b.connect(2, 0), ConnectStatus::timed_out);
  const double waited = seconds_since(start);
  EXPECT_GE(waited, 1.9);
  EXPECT_LE(waited, 3.0);
  if (dev.server().answer_held(0, true)) {
    ASSERT_TRUE(dev.wait_event(link::kDisconnected));
  }
  dev.server().set_answer(0, Answer::accept);
  EXPECT_EQ(b.connect(2, 0), ConnectStatus::connected);
}

TEST_F(ClientTest, SendsDataCopyDataAndDisconnect) {
  FakeDevice dev(dir_, 2, kTitle);
  ASSERT_TRUE(dev.ok());
  ThreadQueue q;
  link::ClientLink out(dir_, q);
  ASSERT_EQ(out.connect(2, 1), ConnectStatus::connected);
  const std::uint32_t id = out.id();
  EXPECT_TRUE(out.send_data(0x6407B1));
  const std::vector<unsigned char> sysex = {0xF0, 0x01, 0x02, 0xF7};
  EXPECT_TRUE(out.send_copydata(sysex));
  EXPECT_FALSE(out.send_copydata(std::vector<unsigned char>(link::max_copydata + 1, 0)));
  ASSERT_TRUE(dev.wait_event(link::kSysexIn));
  out.disconnect();
  ASSERT_TRUE(dev.wait_event(link::kDisconnected));

  std::vector<std::pair<std::uint32_t, std::uint32_t>> seen;  // code, wparam after CONNECT
  for (const auto& s : dev.frames())
    if (s.frame.code != link::kConnect) seen.emplace_back(s.frame.code, s.frame.wparam);
  EXPECT_EQ(seen, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{
                      {link::kData, id}, {link::kCopyData, id}, {link::kDisconnect, id}}));
  EXPECT_EQ(dev.frames().back().frame.lparam, 1u);
  EXPECT_EQ(dev.events()[1].value, 0x6407B1u);
  EXPECT_EQ(dev.events()[2].bytes, sysex);
  // The device's acknowledgement of the DATA was read and dropped, not posted.
  Message m;
  EXPECT_FALSE(q.try_get(m));
}

TEST_F(ClientTest, OnlySideZeroPostsData) {
  FakeDevice dev(dir_, 2, kTitle);
  ASSERT_TRUE(dev.ok());
  ThreadQueue q;
  link::ClientLink out(dir_, q);
  ASSERT_EQ(out.connect(2, 1), ConnectStatus::connected);
  // DATA and REPLY on side 1 are dropped; the end that follows them is the first message.
  std::vector<unsigned char> bytes = link::encode({link::kData, out.id(), 0x643C90, {}});
  const std::vector<unsigned char> reply = link::encode({link::kReply, 0, 1, {}});
  bytes.insert(bytes.end(), reply.begin(), reply.end());
  ASSERT_TRUE(dev.server().send_raw(1, bytes));
  ASSERT_TRUE(dev.server().send_raw(
      1, link::encode({link::kTitle, 0, 0, std::vector<unsigned char>(link::max_title + 1)})));
  Message m;
  ASSERT_TRUE(get_within(q, m));
  EXPECT_EQ(m.code, link::link_ended);
  EXPECT_EQ(m.wparam, out.id());
  EXPECT_EQ(m.lparam, 1);
}

// A device that writes its REPLY and three DATA frames in one write, then nothing more: the
// frames that came with the REPLY are handed on at once, not when more bytes come.
TEST_F(ClientTest, FramesThatCameWithTheReplyArePosted) {
  const int listener = listen_at(address_of(path_of(4)), 1);
  ASSERT_GE(listener, 0);
  constexpr std::uint32_t id = 9;
  const std::uint32_t data[] = {0x643C90, 0x003C80, 0x7F07B0};
  std::thread device([&] {
    const int fd = accept(listener, nullptr, nullptr);
    link::wire::FrameParser parser;
    Frame connect;
    if (link::wire::wait_frame(fd, parser, connect, now() + 5s) == link::wire::WaitResult::frame) {
      std::vector<unsigned char> bytes = link::encode({link::kReply, id, 1, {}});
      for (std::uint32_t packed : data) {
        const std::vector<unsigned char> frame = link::encode({link::kData, id, packed, {}});
        bytes.insert(bytes.end(), frame.begin(), frame.end());
      }
      link::wire::write_bytes(fd, bytes.data(), bytes.size());
      char end;
      while (read(fd, &end, 1) > 0) {  // until the runtime closes
      }
    }
    close(fd);
  });
  ThreadQueue q;
  link::ClientLink in(dir_, q);
  const ConnectStatus status = in.connect(4, 0);
  std::vector<Message> got(3);
  for (Message& m : got)
    if (status == ConnectStatus::connected && !get_within(q, m)) break;
  in.disconnect();
  shutdown(listener, SHUT_RDWR);  // ends the device's accept when nothing connected
  device.join();
  close(listener);
  ASSERT_EQ(status, ConnectStatus::connected);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].code, link::kData);
    EXPECT_EQ(got[i].wparam, id);
    EXPECT_EQ(got[i].lparam, data[i]);
  }
}

TEST_F(ClientTest, OversizeFramesCloseTheConnection) {
  FakeDevice dev(dir_, 2, kTitle);
  ASSERT_TRUE(dev.ok());
  auto oversize = [](std::uint32_t code, std::uint32_t length) {
    std::vector<unsigned char> bytes = link::encode({code, 1, 0, {}});
    for (int i = 0; i < 4; ++i) bytes[12 + i] = static_cast<unsigned char>(length >> (8 * i));
    return bytes;
  };
  struct Case {
    std::uint32_t code, length;
  } cases[] = {{link::kCopyData, 0x7FFFFFFF}, {link::kCopyData, 65536}, {link::kTitle, 1024},
               {link::kData, 1}, {0x4242, 0xFFFFFFFF}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    RawPeer p(path_of(2));
    ASSERT_TRUE(p.send_bytes(oversize(c.code, c.length)));
    EXPECT_TRUE(p.ended());
  }

  // The same from the device's side ends the runtime's connection.
  ThreadQueue q;
  link::ClientLink in(dir_, q);
  ASSERT_EQ(in.connect(2, 0), ConnectStatus::connected);
  ASSERT_TRUE(dev.server().send_raw(0, oversize(link::kData, 0x7FFFFFFF)));
  Message m;
  ASSERT_TRUE(get_within(q, m));
  EXPECT_EQ(m.code, link::link_ended);
  EXPECT_FALSE(in.connected());
  ASSERT_TRUE(dev.wait_event(link::kDisconnected));
  EXPECT_TRUE(logged("refused: the connection is closed"));
}

TEST_F(ClientTest, SendToADeviceThatStopsReadingFailsInBoundedTime) {
  FakeDevice dev(dir_, 2, kTitle);
  ASSERT_TRUE(dev.ok());
  ThreadQueue q;
  link::ClientLink out(dir_, q);
  ASSERT_EQ(out.connect(2, 1), ConnectStatus::connected);
  dev.server().set_reading(false);
  // Sends until the socket's buffer is full; the send that finds it full fails after the bound.
  double last = 0;
  int sent = 0;
  for (; sent < 10000000; ++sent) {
    const auto start = now();
    if (!out.send_data(0x643C90)) {
      last = seconds_since(start);
      break;
    }
  }
  EXPECT_GE(last, 1.9);
  EXPECT_LE(last, 3.0);
  EXPECT_FALSE(out.connected());
  EXPECT_FALSE(out.send_data(0x643C90));
  Message m;
  ASSERT_TRUE(get_within(q, m));
  EXPECT_EQ(m.code, link::link_ended);
  EXPECT_TRUE(logged("write timed out"));
}

// Sends `count` messages with `send(i)` on another thread while nobody takes from `q`: the
// reader stops once `q` holds `max_queued` (plus at most one read's worth, 1024 words), and
// everything arrives, in order, once `q` is taken from.
void expect_backlog_bounded(ThreadQueue& q, std::uint32_t code, const std::function<bool(int)>& send) {
  constexpr int kCount = 6000;
  bool all_sent = true;
  std::thread sender([&] {
    for (int i = 0; i < kCount; ++i) all_sent = send(i) && all_sent;
  });
  const auto deadline = now() + 5s;
  while (q.size() < link::max_queued && now() < deadline) std::this_thread::yield();
  EXPECT_GE(q.size(), link::max_queued);
  // A reader that went on would pass the bound well within this look.
  std::size_t most = 0;
  for (const auto look = now() + 100ms; now() < look;) {
    most = std::max(most, q.size());
    std::this_thread::yield();
  }
  EXPECT_LE(most, link::max_queued + 1024);
  int got = 0;
  Message m;
  Watchdog watch(q, 10s);
  while (got < kCount && q.get(m)) {
    if (m.code != code) continue;
    EXPECT_EQ(m.lparam, got) << "in order, none lost";
    ++got;
  }
  sender.join();
  EXPECT_EQ(got, kCount);
  EXPECT_TRUE(all_sent);
}

TEST_F(ClientTest, AFullQueueStopsTheReaderOnBothEnds) {
  ThreadQueue events;
  link::Server::Options o{dir_, 2, kTitle, &events, nullptr};
  auto server = link::Server::start(o, nullptr);
  ASSERT_NE(server, nullptr);
  ThreadQueue q;
  link::ClientLink in(dir_, q), out(dir_, q);
  ASSERT_EQ(in.connect(2, 0), ConnectStatus::connected);
  ASSERT_EQ(out.connect(2, 1), ConnectStatus::connected);
  {
    SCOPED_TRACE("the runtime's reader");
    expect_backlog_bounded(q, link::kData, [&](int i) { return server->send_short(i, false); });
  }
  {
    SCOPED_TRACE("the device's reader");
    expect_backlog_bounded(events, link::kShortIn, [&](int i) { return out.send_data(i); });
  }
}

TEST_F(ClientTest, ForeignFoldersAreRefusedByBothEnds) {
  struct Case {
    const char* what;
    void (*spoil)(const std::string& dir, const std::string& real);
    const char* why;
  } cases[] = {
      {"writable by others", [](const std::string& dir, const std::string&) { chmod(dir.c_str(), 0777); },
       "writable by others"},
      {"a symbolic link",
       [](const std::string& dir, const std::string& real) {
         rename(dir.c_str(), (dir + ".moved").c_str());
         symlink(real.c_str(), dir.c_str());
       },
       "symbolic link"},
  };
  const std::string real = dir_ + "/real", folder = dir_ + "/folder";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(mkdir(real.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    {
      FakeDevice in_real(real, 1, kTitle), in_folder(folder, 2, kTitle);
      ASSERT_TRUE(in_real.ok() && in_folder.ok());
      c.spoil(folder, real);
      EXPECT_TRUE(link::enumerate(folder).empty());
      EXPECT_TRUE(logged(c.why));
      FakeDevice refused(folder, 3, kTitle);
      EXPECT_FALSE(refused.ok());
      EXPECT_EQ(refused.error(), "link folder refused");
    }
    unlink(folder.c_str());
    rmdir(folder.c_str());
    rmdir(real.c_str());
  }
  // A missing folder is made with mode 0700 by the device, never by the runtime.
  EXPECT_TRUE(link::enumerate(folder).empty());
  EXPECT_NE(access(folder.c_str(), F_OK), 0);
  FakeDevice maker(folder, 1, kTitle);
  ASSERT_TRUE(maker.ok());
  struct stat st;
  ASSERT_EQ(lstat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(ClientTest, PeersOfAnotherUserAreClosed) {
  FakeDevice dev(dir_, 2, kTitle);
  ASSERT_TRUE(dev.ok());
  link::set_peer_check([](uid_t) { return false; });
  RawPeer p(path_of(2));
  EXPECT_TRUE(p.ended()) << "the device closes the peer";
  ThreadQueue q;
  link::ClientLink c(dir_, q);
  EXPECT_EQ(c.connect(2, 0), ConnectStatus::timed_out) << "the runtime closes the device";
  EXPECT_TRUE(link::enumerate(dir_).empty());
  EXPECT_TRUE(logged("refused"));
  EXPECT_FALSE(dev.server().connected(0));
}

}  // namespace
}  // namespace link_test

namespace link_test {
namespace {

// Sets or unsets environment variables for one scope and puts the old values back.
class ScopedEnv {
 public:
  ScopedEnv(std::initializer_list<std::pair<const char*, const char*>> vars) {
    for (auto [name, value] : vars) {
      const char* old = std::getenv(name);
      saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
      value ? setenv(name, value, 1) : unsetenv(name);
    }
  }
  ~ScopedEnv() {
    for (const auto& [name, old] : saved_) old ? setenv(name, old->c_str(), 1) : unsetenv(name);
  }

 private:
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

TEST(LinkSettings, FolderComesFromTheEnvironmentInOrder) {
  const std::string uid = std::to_string(geteuid());
  struct Case {
    const char *vdev, *runtime, *tmp, *expected;
  } cases[] = {
      {"/d/link", "/run/user/1", "/t", "/d/link"},
      {nullptr, "/run/user/1", "/t", "/run/user/1/vesmor-vdev"},
      {"", "/run/user/1", "/t", "/run/user/1/vesmor-vdev"},
      {nullptr, nullptr, "/t", "/t/vesmor-vdev-"},
      {nullptr, "", nullptr, "/tmp/vesmor-vdev-"},
      {nullptr, nullptr, "relative", "/tmp/vesmor-vdev-"},
  };
  for (const Case& c : cases) {
    ScopedEnv env{{"VESMOR_VDEV_DIR", c.vdev}, {"XDG_RUNTIME_DIR", c.runtime}, {"TMPDIR", c.tmp}};
    std::string expected = c.expected;
    if (expected.back() == '-') expected += uid;
    EXPECT_EQ(platform::link::default_folder(), expected);
  }
}

TEST(LinkSettings, HandlesAreTheProcessIdAndASequence) {
  const std::uint64_t a = platform::link::next_handle(), b = platform::link::next_handle();
  EXPECT_EQ(a >> 16, static_cast<std::uint64_t>(getpid()));
  EXPECT_EQ(b, a + 1);
}

}  // namespace
}  // namespace link_test
