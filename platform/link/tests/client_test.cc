// The runtime's end: listing, connecting, the reader thread and bounded sends.
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <functional>
#include <thread>
#include <optional>

#include "../src/handle_lock.h"
#include "../src/title_file.h"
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

// The lock of `handle`, held as its program holds it; `held` tells whether it could be taken.
struct HandleHeld {
  HandleHeld(const std::string& folder, std::uint64_t handle)
      : held(lock.take(folder, handle, true, nullptr) == platform::link::handle_lock::Taken::taken) {}
  platform::link::handle_lock::Held lock;
  const bool held;
};

// A title published by hand, with the handle's lock held as a running program holds it, beside
// a socket that listens and never accepts: a program stopped before it took any connection.
struct NeverAccepting {
  NeverAccepting(const std::string& folder, std::uint64_t handle, const std::string& title)
      : owner(folder, handle), fd(listen_at(address_of(platform::link::wire::socket_path(folder, handle)), 4)) {
    std::string why;
    published = owner.held && fd >= 0 && this->title.publish(folder, handle, title, &why);
  }
  ~NeverAccepting() { close(fd); }
  HandleHeld owner;
  const int fd;
  platform::link::title_file::Published title;
  bool published = false;
};

TEST_F(ClientTest, EnumerateListsRunningDevicesByHandle) {
  EXPECT_TRUE(link::enumerate(dir_).empty());
  FakeDevice seven(dir_, 7, "VESMORVIRTUALMIDIDEVICE:05seven05seven");
  FakeDevice three(dir_, 3, "VESMORVIRTUALMIDIDEVICE:05three05three");
  FakeDevice hung(dir_, 5, kTitle);
  NeverAccepting stopped(dir_, 4, kTitle);
  ASSERT_TRUE(seven.ok() && three.ok() && hung.ok() && stopped.published);
  hung.server().set_reading(false);

  auto found = link::enumerate(dir_);
  ASSERT_EQ(found.size(), 4u);
  EXPECT_EQ(found[0].handle, 3u);
  EXPECT_EQ(found[0].title, "VESMORVIRTUALMIDIDEVICE:05three05three");
  EXPECT_EQ(found[1].handle, 4u);
  EXPECT_EQ(found[2].handle, 5u);
  EXPECT_EQ(found[3].handle, 7u);
  for (FakeDevice* d : {&seven, &three, &hung})
    EXPECT_TRUE(d->frames().empty()) << "a listing asks no program anything";

  // A new title is what the next listing sees; one above 1023 bytes is cut there.
  seven.server().set_title("VESMORVIRTUALMIDIDEVICE:03abc06telmar");
  three.server().set_title(std::string(2000, 'x'));
  found = link::enumerate(dir_);
  ASSERT_EQ(found.size(), 4u);
  EXPECT_EQ(found[0].title, std::string(1023, 'x'));
  EXPECT_EQ(found[3].title, "VESMORVIRTUALMIDIDEVICE:03abc06telmar");
}

// Two hundred programs that read nothing or never accept, as hung or stopped ones, and one that
// answers: each is listed by the one pass over the folder, and opening a stopped one times out.
TEST_F(ClientTest, HungAndStoppedProgramsAreListedAll) {
  std::vector<std::unique_ptr<FakeDevice>> hung;
  std::vector<std::unique_ptr<NeverAccepting>> stopped;
  for (std::uint64_t h = 1; h <= 200; ++h) {
    if (h % 2) {
      hung.push_back(std::make_unique<FakeDevice>(dir_, h, kTitle));
      ASSERT_TRUE(hung.back()->ok());
      hung.back()->server().set_reading(false);
    } else {
      stopped.push_back(std::make_unique<NeverAccepting>(dir_, h, kTitle));
      ASSERT_TRUE(stopped.back()->published);
    }
  }
  FakeDevice telmar(dir_, 1000, kTitle);
  ASSERT_TRUE(telmar.ok());
  const auto found = link::enumerate(dir_);
  ASSERT_EQ(found.size(), 201u);
  for (std::size_t i = 0; i < 200; ++i) EXPECT_EQ(found[i].handle, i + 1);
  EXPECT_EQ(found[200].handle, 1000u);
  EXPECT_EQ(found[200].title, kTitle);
  ThreadQueue q;
  link::ClientLink side(dir_, q);
  EXPECT_EQ(side.connect(2, 0, 200ms), ConnectStatus::timed_out);
}

// What is not a running program's title is never listed, and none of it holds a listing up: a
// title whose handle's lock nobody holds (its program ended, or a clean-up holds it), a running
// program's socket without a title, and titles that are a symbolic link, a FIFO, a folder, too
// long or another user's. The program beside them is listed.
TEST_F(ClientTest, TitlesThatNoRunningProgramHoldsAreNotListed) {
  enum class Lock { none, program, cleanup };
  struct Case {
    const char* what;
    Lock lock;
    std::function<void(const std::string& path)> make;
    const char* logged;  // empty: skipped without a word
  };
  auto written = [](const std::string& p) { std::ofstream(p) << kTitle; };
  const Case cases[] = {
      {"left by an ended program", Lock::none, written, ""},
      {"being removed by a clean-up", Lock::cleanup, written, ""},
      {"missing", Lock::program, [](const std::string&) {}, ""},
      {"a symbolic link", Lock::program,
       [this](const std::string& p) { ASSERT_EQ(symlink((dir_ + "/vdev-1.title").c_str(), p.c_str()), 0); },
       "it is a symbolic link"},
      {"a FIFO", Lock::program, [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); },
       "it is not a regular file"},
      {"a folder", Lock::program, [](const std::string& p) { ASSERT_EQ(mkdir(p.c_str(), 0700), 0); },
       "it is not a regular file"},
      {"too long", Lock::program, [](const std::string& p) { std::ofstream(p) << std::string(1024, 'x'); },
       "it is longer than a title"},
  };
  FakeDevice dev(dir_, 1, kTitle);
  ASSERT_TRUE(dev.ok());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    platform::link::handle_lock::Held lock;
    if (c.lock != Lock::none) {
      ASSERT_EQ(lock.take(dir_, 2, c.lock == Lock::program, nullptr), platform::link::handle_lock::Taken::taken);
    }
    const int fd = listen_at(address_of(path_of(2)), 4);
    ASSERT_GE(fd, 0);
    const std::string title = dir_ + "/vdev-2.title";
    c.make(title);
    const auto found = link::enumerate(dir_);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].handle, 1u);
    if (*c.logged) {
      EXPECT_TRUE(logged(title + " refused: " + c.logged));
    }
    close(fd);
    unlink(path_of(2).c_str());
    std::filesystem::remove_all(title);
  }
}

// A title replaced while others list is always read whole, old or new, and its program is never
// missed: a listing reads the title by name, and its program renames the next one into place.
TEST_F(ClientTest, ATitleReplacedDuringListingsIsNeverMissed) {
  const std::string titles[] = {"VESMORVIRTUALMIDIDEVICE:03one03one",
                                "VESMORVIRTUALMIDIDEVICE:05three05three"};
  FakeDevice dev(dir_, 1, titles[0]);
  ASSERT_TRUE(dev.ok());
  std::atomic<bool> done{false};
  std::thread renamer([&] {
    for (int i = 0; !done.load(); ++i) dev.server().set_title(titles[i % 2]);
  });
  int wrong = 0;
  for (int i = 0; i < 2000; ++i) {
    const auto found = link::enumerate(dir_);
    wrong += found.size() != 1 || (found[0].title != titles[0] && found[0].title != titles[1]);
  }
  done.store(true);
  renamer.join();
  EXPECT_EQ(wrong, 0);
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
      1, link::encode({link::kConnect, 0, 0, std::vector<unsigned char>(1)})));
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
  } cases[] = {{link::kCopyData, 0x7FFFFFFF}, {link::kCopyData, 65536}, {link::kConnect, 1},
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

// What the runtime sends right before it closes a side reaches a device program that reads, all
// of it and in order, however the side closes: a DISCONNECT (a close, an exit), or the descriptor
// closed with the acknowledgements of the last messages unread (a process that ends). Notes, and
// a panic's Note Offs and All Notes Off.
TEST_F(ClientTest, EverythingSentBeforeACloseReachesADeviceThatReads) {
  struct Case {
    const char* what;
    int note_offs;  // before the 16 All Notes Off
    bool disconnect;
  } cases[] = {
      {"16 All Notes Off then a close", 0, true},
      {"a panic then a close", 2048, true},
      {"16 All Notes Off then the end of the process", 0, false},
      {"a panic then the end of the process", 2048, false},
  };
  std::uint64_t handle = 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeDevice dev(dir_, ++handle, kTitle);
    ASSERT_TRUE(dev.ok()) << dev.error();
    ThreadQueue q;
    std::vector<std::uint32_t> sent;
    {
      link::ClientLink out(dir_, q);
      ASSERT_EQ(out.connect(handle, 1), ConnectStatus::connected);
      for (int i = 0; i < c.note_offs; ++i)
        sent.push_back(0x80 | static_cast<std::uint32_t>(i % 128) << 8);
      for (std::uint32_t ch = 0; ch < 16; ++ch) sent.push_back(0x7BB0 | ch);
      for (const std::uint32_t word : sent) ASSERT_TRUE(out.send_data(word));
      if (c.disconnect) out.disconnect();
    }
    ASSERT_TRUE(dev.wait_event(link::kDisconnected));
    std::vector<std::uint32_t> taken;
    for (const auto& e : dev.events())
      if (e.event == link::kShortIn) taken.push_back(e.value);
    EXPECT_EQ(taken.size(), sent.size());
    EXPECT_EQ(taken, sent);
  }
}

// A close waits for a device program that stopped reading no longer than a write may wait.
TEST_F(ClientTest, ACloseWaitsBoundedForADeviceThatStoppedReading) {
  FakeDevice dev(dir_, 2, kTitle);
  ASSERT_TRUE(dev.ok());
  ThreadQueue q;
  link::ClientLink out(dir_, q);
  ASSERT_EQ(out.connect(2, 1), ConnectStatus::connected);
  dev.server().set_reading(false);
  for (int i = 0; i < 16; ++i) ASSERT_TRUE(out.send_data(0x7BB0 | static_cast<std::uint32_t>(i)));
  const auto start = now();
  out.disconnect();
  EXPECT_LT(seconds_since(start), std::chrono::duration<double>(link::write_limit).count() + 5);
  EXPECT_FALSE(out.connected());
}

// A close of a device program that takes nothing returns at once; the connection lingers until
// the end's wait, which gives it up after the bound without progress.
TEST_F(ClientTest, ACloseOfADeviceThatTakesNothingLingersBounded) {
  FakeDevice dev(dir_, 2, kTitle);
  ASSERT_TRUE(dev.ok());
  ThreadQueue q;
  link::ClientLink out(dir_, q);
  ASSERT_EQ(out.connect(2, 1), ConnectStatus::connected);
  dev.server().set_reading(false);
  for (int i = 0; i < 16; ++i) ASSERT_TRUE(out.send_data(0x7BB0 | static_cast<std::uint32_t>(i)));
  const double bound = std::chrono::duration<double>(link::write_limit).count();
  auto start = now();
  out.disconnect();
  EXPECT_LT(seconds_since(start), bound / 2);
  EXPECT_FALSE(out.connected());
  start = now();
  link::wait_lingering();
  EXPECT_LT(seconds_since(start), bound + 5);
  EXPECT_TRUE(q.size() == 0) << "a lingering connection posts nothing";
}

// A side opened again while its last connection lingers waits for the device to take what that
// one carried, and then connects: the device gets the old messages, then the new one, each
// with its connection's id.
TEST_F(ClientTest, ASideOpenedAgainWhileItsLastConnectionLingers) {
  FakeDevice dev(dir_, 3, kTitle);
  ASSERT_TRUE(dev.ok());
  ThreadQueue q;
  link::ClientLink out(dir_, q);
  ASSERT_EQ(out.connect(3, 1), ConnectStatus::connected);
  const std::uint32_t first_id = out.id();
  dev.server().set_reading(false);
  for (std::uint32_t ch = 0; ch < 16; ++ch) ASSERT_TRUE(out.send_data(0x7BB0 | ch));
  out.disconnect();
  // The device reads again once the new connect waits (or before: either way it waits for no
  // more than the old connection's end).
  std::thread resume([&] {
    std::this_thread::sleep_for(200ms);
    dev.server().set_reading(true);
  });
  EXPECT_EQ(out.connect(3, 1), ConnectStatus::connected);
  resume.join();
  EXPECT_NE(out.id(), first_id);
  ASSERT_TRUE(out.send_data(0x643C90));
  ASSERT_TRUE(dev.wait_event(link::kShortIn, 17));
  std::vector<std::uint32_t> taken;
  for (const auto& e : dev.events())
    if (e.event == link::kShortIn) taken.push_back(e.value);
  std::vector<std::uint32_t> sent;
  for (std::uint32_t ch = 0; ch < 16; ++ch) sent.push_back(0x7BB0 | ch);
  sent.push_back(0x643C90);
  EXPECT_EQ(taken, sent);
  const auto data = [&] {
    std::vector<std::uint32_t> ids;
    for (const auto& f : dev.frames())
      if (f.frame.code == link::kData) ids.push_back(f.frame.wparam);
    return ids;
  }();
  ASSERT_EQ(data.size(), 17u);
  EXPECT_EQ(data.front(), first_id);
  EXPECT_EQ(data.back(), out.id());
  out.disconnect();
  link::wait_lingering();
}

// A device program that answers its side's CONNECT, reads what comes up to the DISCONNECT and
// then, instead of closing, goes on writing acknowledgements, one every 100 ms, without reading,
// for `chat_for` (or until the runtime closes): it takes nothing more of the runtime's.
class ChattyDevice {
 public:
  // With `reads_on`, it reads up to the DISCONNECT and chats from there, a frame `chat` every
  // `period`; without, it reads nothing after the CONNECT and chats from then on. It chats
  // acknowledgements (REPLY), as on side 1, or messages of its own (DATA), as on side 0.
  ChattyDevice(const std::string& path, platform::sys::Duration chat_for, bool reads_on = true,
               platform::sys::Duration period = 100ms, std::uint32_t chat = link::kReply)
      : listener_(listen_at(address_of(path), 1)),
        chat_for_(chat_for),
        period_(period),
        chat_(chat),
        reads_on_(reads_on) {
    if (listener_ >= 0) thread_ = std::thread([this] { serve(); });
  }
  ~ChattyDevice() {
    shutdown(listener_, SHUT_RDWR);  // ends the accept when nothing connected
    if (thread_.joinable()) thread_.join();
    close(listener_);
  }
  bool ok() const { return listener_ >= 0; }
  bool disconnected() const { return disconnected_.load(); }

 private:
  void serve() {
    const int fd = accept(listener_, nullptr, nullptr);
    if (fd < 0) return;
    link::wire::FrameParser parser;
    Frame f;
    while (link::wire::wait_frame(fd, parser, f, now() + 10s) == link::wire::WaitResult::frame) {
      if (f.code == link::kConnect && !link::wire::write_frame(fd, link::kReply, 7, 1)) break;
      if (reads_on_ && f.code != link::kDisconnect) continue;
      disconnected_.store(f.code == link::kDisconnect);
      const auto chat_end = now() + chat_for_;
      while (now() < chat_end && link::wire::write_frame(fd, chat_, 7, chat_ == link::kData ? 0x403C90 : 1))
        std::this_thread::sleep_for(period_);
      break;
    }
    close(fd);
  }

  const int listener_;
  const platform::sys::Duration chat_for_;
  const platform::sys::Duration period_;
  const std::uint32_t chat_;
  const bool reads_on_;
  std::atomic<bool> disconnected_{false};
  std::thread thread_;
};

// A write that waits while the peer takes what was sent goes on for a peer that takes a little
// at a time, steadily, less within the bound than one send of the whole would put in the socket
// at once (a long system exclusive message to a program that reads a kilobyte at a time).
TEST_F(ClientTest, AWriteGoesOnWhileThePeerTakesALittleAtATime) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  const int buffer = 24 * 1024;  // the kernel doubles it
  ASSERT_EQ(setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer), 0);
  const std::vector<unsigned char> bytes(64 * 1024, 0x5A);
  std::size_t taken = 0;
  std::thread reader([&] {
    unsigned char piece[1024];
    for (ssize_t r; (r = read(fds[1], piece, sizeof piece)) > 0; std::this_thread::sleep_for(100ms))
      taken += static_cast<std::size_t>(r);
  });
  const bool written = link::wire::write_bytes(fds[0], bytes.data(), bytes.size(), true);
  shutdown(fds[0], SHUT_WR);
  reader.join();
  close(fds[0]);
  close(fds[1]);
  EXPECT_TRUE(written);
  EXPECT_EQ(taken, bytes.size());
}

// A long write goes whole, in one send, to a peer that keeps up (nothing waits unsent), and a page
// at a time to one that lags: something waits unsent, or the socket's buffer is too small to take
// it at once. The peer reads once the write has begun.
TEST_F(ClientTest, ALongWriteGoesWholeToAPeerThatKeepsUpAndInPagesToOneThatLags) {
  struct Case {
    const char* peer;
    std::size_t unread;  // bytes waiting unsent before the write
    int buffer;          // SO_SNDBUF, 0 for the system's
    bool whole;
  } cases[] = {
      {"keeps up", 0, 0, true},
      {"has 16 bytes unread", 16, 0, false},
      {"has a buffer of 24 KiB (the kernel doubles it)", 0, 24 * 1024, false},
  };
  const std::vector<unsigned char> bytes(64 * 1024, 0x5A);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.peer);
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    if (c.buffer) {
      ASSERT_EQ(setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &c.buffer, sizeof c.buffer), 0);
    }
    const std::vector<unsigned char> before(c.unread, 0x11);
    ASSERT_EQ(send(fds[0], before.data(), before.size(), 0), static_cast<ssize_t>(c.unread));
    std::atomic<int> sends{0};
    link_test::after_each_send = [&](int fd, ssize_t sent) {
      if (fd == fds[0] && sent > 0) ++sends;
    };
    std::size_t taken = 0;
    std::thread reader([&] {
      while (sends == 0) std::this_thread::sleep_for(1ms);
      unsigned char piece[16384];
      for (ssize_t r; (r = read(fds[1], piece, sizeof piece)) > 0;) taken += static_cast<std::size_t>(r);
    });
    const bool written = link::wire::write_bytes(fds[0], bytes.data(), bytes.size(), true);
    link_test::after_each_send = nullptr;
    shutdown(fds[0], SHUT_WR);
    reader.join();
    close(fds[0]);
    close(fds[1]);
    EXPECT_TRUE(written);
    EXPECT_EQ(taken, c.unread + bytes.size());
    if (c.whole) {
      EXPECT_EQ(sends, 1);
    } else {
      EXPECT_GE(sends, 16);
    }
  }
}

// A device program that goes on writing after it read the DISCONNECT holds the lingering close,
// and the end's wait for it, no longer than the bound: what it writes then is no progress. (The
// reader looks at what is unsent once per limit, so the DISCONNECT taken after the first look
// counts at the second: two limits at most.)
TEST_F(ClientTest, ADeviceThatWritesOnAfterDisconnectHoldsTheCloseBounded) {
  const double bound = std::chrono::duration<double>(link::write_limit).count();
  ChattyDevice dev(path_of(5), 5 * link::write_limit);
  ASSERT_TRUE(dev.ok());
  ThreadQueue q;
  link::ClientLink out(dir_, q);
  ASSERT_EQ(out.connect(5, 1), ConnectStatus::connected);
  for (std::uint32_t ch = 0; ch < 16; ++ch) ASSERT_TRUE(out.send_data(0x7BB0 | ch));
  out.disconnect();
  auto start = now();
  while (!dev.disconnected() && seconds_since(start) < 5) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(dev.disconnected());
  start = now();
  link::wait_lingering();
  EXPECT_LT(seconds_since(start), 2 * bound + 2) << "the device chats for " << 5 * bound << " s";
}

// A device program that reads nothing but goes on writing fails a write at the bound, whatever
// it writes and however often: acknowledgements on side 1, fast or fewer than the messages
// sent, or messages of its own on side 0, where the runtime's acknowledgements then wait. What
// it writes says nothing of what it took.
TEST_F(ClientTest, ADeviceThatWritesButReadsNothingFailsAWriteAtTheBound) {
  const double bound = std::chrono::duration<double>(link::write_limit).count();
  struct Case {
    const char* what;
    int side;
    std::uint32_t chat;
    platform::sys::Duration period;
  };
  const Case cases[] = {
      {"acknowledgements, one a millisecond", 1, link::kReply, 1ms},
      {"acknowledgements, one a second", 1, link::kReply, 1s},
      {"messages of its own, one every 200 ms", 0, link::kData, 200ms},
  };
  std::uint64_t handle = 5;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ChattyDevice dev(path_of(handle), 10 * link::write_limit, false, c.period, c.chat);
    ASSERT_TRUE(dev.ok());
    ThreadQueue q;
    link::ClientLink side(dir_, q);
    ASSERT_EQ(side.connect(handle++, c.side), ConnectStatus::connected);
    const auto start = now();
    while ((c.side == 1 ? side.send_data(0x7BB0) : side.send_reply(true)) &&
           seconds_since(start) < 10 * bound) {
    }
    EXPECT_LT(seconds_since(start), 2 * bound + 2) << "the device chats for " << 10 * bound << " s";
  }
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
    remove_tree(folder);
    remove_tree(real);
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
