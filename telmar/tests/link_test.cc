// The device link, headless: a real server in a fresh folder of mode 0700, and the runtime played
// by the link's own ClientLink and enumerate, and by raw sockets that write encoded frames and
// read the answers, for what a ClientLink cannot send. Each step runs the model's loop until what
// it caused shows (at most 5 s, sleeping until the relay posts).
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "form.h"
#include "link.h"
#include "midi_out.h"
#include "monitor.h"
#include "platform/link.h"
#include "platform/toolkit/input.h"
#include "platform/toolkit/loop.h"
#include "settings.h"
#include "telmar_test_support.h"
#include "toolkit_test_support.h"

namespace {

namespace link = platform::link;
namespace sys = platform::sys;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

std::string text_of(const WSCbase* label) { return label->getPropertyV("labelString").getString(); }

// A connection to the device that writes any frame and reads frames as they come.
class RawPeer {
 public:
  explicit RawPeer(const std::string& path) {
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~RawPeer() {
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return fd_ >= 0; }

  bool send_bytes(const std::vector<unsigned char>& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = write(fd_, bytes.data() + done, bytes.size() - done);
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }
  bool send(std::uint32_t code, std::uint32_t wparam, std::uint32_t lparam,
            std::vector<unsigned char> payload = {}) {
    return send_bytes(link::encode({code, wparam, lparam, std::move(payload)}));
  }
  // The next frame within 5 s; false on end of file or time-out.
  bool read_frame(link::Frame& out) {
    unsigned char head[16];
    if (!read_exactly(head, sizeof head)) return false;
    auto word = [&](int i) {
      return static_cast<std::uint32_t>(head[4 * i] | head[4 * i + 1] << 8 | head[4 * i + 2] << 16 |
                                        static_cast<std::uint32_t>(head[4 * i + 3]) << 24);
    };
    out = {word(0), word(1), word(2), std::vector<unsigned char>(word(3))};
    return read_exactly(out.payload.data(), out.payload.size());
  }
  // Whether the device closes this connection within 5 s.
  bool ended() {
    link::Frame skipped;
    while (read_frame(skipped)) {
    }
    return eof_;
  }
  // Asks for `side` and answers the id the device gives, 0 when it refuses or does not answer.
  std::uint32_t take_side(int side) {
    link::Frame reply;
    if (!send(link::kConnect, 0, side) || !read_frame(reply) || reply.code != link::kReply ||
        reply.lparam != 1)
      return 0;
    return reply.wparam;
  }
  // Ends this side's writing: the device reads end of file.
  void shutdown_write() { shutdown(fd_, SHUT_WR); }
  // Sends a DATA of connection id 0, which the device answers with a REPLY of 0 and drops, and
  // reads the answer: every frame sent before has then been handled.
  void sync() {
    link::Frame f;
    ASSERT_TRUE(send(link::kData, 0, 0));
    ASSERT_TRUE(read_frame(f));
    EXPECT_EQ(f.code, link::kReply);
    EXPECT_EQ(f.lparam, 0u);
  }

 private:
  bool read_exactly(unsigned char* to, std::size_t size) {
    const auto deadline = Clock::now() + 5s;
    while (size > 0) {
      pollfd p = {fd_, POLLIN, 0};
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) != 1) return false;
      const ssize_t n = read(fd_, to, size);
      if (n <= 0) {
        eof_ = n == 0;
        return false;
      }
      to += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  }

  int fd_ = -1;
  bool eof_ = false;
};

// A fresh link folder for each test, served by the form that `start` builds.
class Link : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/telmar-link-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir_ = name;
    set_link_folder(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Starts the form and answers the device's handle.
  std::uint64_t start() {
    telmar_test::start();
    const std::vector<link::Device> devices = link::enumerate(dir_);
    EXPECT_EQ(devices.size(), 1u);
    return devices.empty() ? 0 : devices[0].handle;
  }
  std::string socket_of(std::uint64_t handle) const {
    return dir_ + "/vdev-" + std::to_string(handle) + ".sock";
  }

  std::string dir_;
};

bool shows(const WSCbase* label, const std::string& text) {
  return toolkit_test::run_until([&] { return text_of(label) == text; });
}

TEST_F(Link, RuntimeTable) {
  const std::uint64_t handle = start();
  sys::ThreadQueue queue;
  link::ClientLink b(dir_, queue), c(dir_, queue), d(dir_, queue), f(dir_, queue);
  RawPeer a(socket_of(handle)), e(socket_of(handle));
  ASSERT_TRUE(a.ok() && e.ok());
  std::uint32_t a_id = 0;
  link::Frame reply;
  auto read_reply = [&](RawPeer& peer, std::uint32_t wparam, std::uint32_t lparam) {
    ASSERT_TRUE(peer.read_frame(reply));
    EXPECT_EQ(reply.code, link::kReply);
    EXPECT_EQ(reply.wparam, wparam);
    EXPECT_EQ(reply.lparam, lparam);
  };
  std::vector<std::string> lines;
  struct Row {
    const char* runtime_does;
    std::function<void()> act;
  };
  const Row rows[] = {
      {"raw peer A sends CONNECT side 1",
       [&] {
         a_id = a.take_side(1);
         EXPECT_NE(a_id, 0u);
         EXPECT_TRUE(shows(input_status_text, "CONNECTED"));
         EXPECT_TRUE(input_connected);
         EXPECT_EQ(outclient_con_id, a_id);
       }},
      {"ClientLink B connects side 1",
       [&] {
         EXPECT_EQ(b.connect(handle, 1), link::ConnectStatus::refused);
         lines.push_back("input reject");
         EXPECT_TRUE(toolkit_test::run_until([&] { return telmar_test::monitor_lines() == lines; }));
       }},
      {"ClientLink C connects side 0",
       [&] {
         EXPECT_EQ(c.connect(handle, 0), link::ConnectStatus::connected);
         EXPECT_NE(c.id(), a_id);
         EXPECT_TRUE(shows(output_status_text, "CONNECTED"));
         EXPECT_TRUE(output_connected && midi_out_valid());
         EXPECT_EQ(inclient_con_id, c.id());
       }},
      {"ClientLink D connects side 0, as a runtime opening the device tries first: refused, "
       "with no line (the next row's line comes right after the last)",
       [&] { EXPECT_EQ(d.connect(handle, 0), link::ConnectStatus::refused); }},
      {"A sends DATA with its id",
       [&] {
         ASSERT_TRUE(a.send(link::kData, a_id, 0x00643C90));
         read_reply(a, 0, 1);
         lines.push_back("IN(chmsg): 90 3C 64");
         EXPECT_TRUE(toolkit_test::run_until([&] { return telmar_test::monitor_lines() == lines; }));
       }},
      {"E, which holds no side, sends DATA with A's id",
       [&] {
         ASSERT_TRUE(e.send(link::kData, a_id, 0x00643C90));
         read_reply(e, 0, 0);
       }},
      {"A sends COPYDATA with its id",
       [&] {
         ASSERT_TRUE(a.send(link::kCopyData, a_id, 0, {0xF0, 0x7E, 0x7F, 0xF7}));
         lines.push_back("IN(sysex): F0 7E 7F F7");
         EXPECT_TRUE(toolkit_test::run_until([&] { return telmar_test::monitor_lines() == lines; }));
       }},
      {"E sends COPYDATA with id 0",
       [&] {
         ASSERT_TRUE(e.send(link::kCopyData, 0, 0, {0xF0, 0x01, 0xF7}));
         e.sync();
       }},
      {"A sends DISCONNECT with a wrong id",
       [&] {
         ASSERT_TRUE(a.send(link::kDisconnect, a_id + 100, 1));
         a.sync();
         EXPECT_TRUE(link_server()->connected(1));
         EXPECT_EQ(link_server()->id(1), a_id);
       }},
      {"A sends DISCONNECT with its id",
       [&] {
         ASSERT_TRUE(a.send(link::kDisconnect, a_id, 1));
         EXPECT_TRUE(a.ended());
         EXPECT_TRUE(shows(input_status_text, "disconnected"));
         EXPECT_FALSE(input_connected);
         EXPECT_EQ(outclient_con_id, a_id);  // the last connection's id stays
       }},
      {"E sends DATA with A's old id",
       [&] {
         ASSERT_TRUE(e.send(link::kData, a_id, 0x00643C90));
         read_reply(e, 0, 0);
       }},
      {"ClientLink F connects side 1: every event before it was applied",
       [&] {
         EXPECT_EQ(f.connect(handle, 1), link::ConnectStatus::connected);
         EXPECT_TRUE(shows(input_status_text, "CONNECTED"));
         EXPECT_EQ(telmar_test::monitor_lines(), lines);
         EXPECT_EQ(text_of(output_status_text), "CONNECTED");
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.runtime_does);
    row.act();
    if (::testing::Test::HasFatalFailure()) break;
  }
  telmar_test::finish();
}

TEST_F(Link, TitleFollowsTheNames) {
  start();
  std::vector<link::Device> devices = link::enumerate(dir_);
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].title, "VESMORVIRTUALMIDIDEVICE:06telmar06telmar");
  input_devname->setFocus(true);
  input_devname->setString("");
  toolkit_test::click_at(input_devname);
  toolkit_test::type("abc");
  devices = link::enumerate(dir_);
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].title, "VESMORVIRTUALMIDIDEVICE:03abc06telmar");
  // Names a settings file sets are listed at the next listing.
  const std::string conf = dir_ + "/names.conf";
  std::ofstream(conf) << "devid,loaded,names\n";
  ASSERT_TRUE(load_settings(conf));
  devices = link::enumerate(dir_);
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].title, "VESMORVIRTUALMIDIDEVICE:06loaded05names");
  telmar_test::finish();
}

// The runtime's input worker, as a ClientLink on the output side whose queue a thread reads. It
// acknowledges a short message, and a system-exclusive one on the word that holds F7, unless told
// otherwise. `after_line` acknowledges only once a monitor line more than at its start is
// written, or after a second without one; `line_first()` says whether the line came first.
class OutputPeer {
 public:
  enum Answer { acknowledge, after_line, silent, disconnect, close };

  OutputPeer(const std::string& dir, std::uint64_t handle, Answer answer)
      : answer_(answer), lines_at_start_(lines_shown()),
        link_(std::make_unique<link::ClientLink>(dir, queue_)) {
    connected_ = link_->connect(handle, 0) == link::ConnectStatus::connected;
    id_ = link_->id();
    thread_ = std::thread([this] { serve(); });
  }
  ~OutputPeer() {
    queue_.close();
    thread_.join();
  }
  bool connected() const { return connected_; }
  std::uint32_t id() const { return id_; }
  // The words received, once there are `count` of them (at most 5 s later).
  std::vector<std::uint32_t> words(std::size_t count) {
    std::unique_lock<std::mutex> held(m_);
    arrived_.wait_for(held, 5s, [&] { return words_.size() >= count; });
    return words_;
  }
  int replies() {
    std::lock_guard<std::mutex> held(m_);
    return replies_;
  }
  bool line_first() {
    std::lock_guard<std::mutex> held(m_);
    return line_first_;
  }

 private:
  void serve() {
    sys::Message m;
    bool in_sysex = false;
    while (queue_.get(m)) {
      if (m.code != link::kData || !link_) continue;
      const auto word = static_cast<std::uint32_t>(m.lparam);
      {
        std::lock_guard<std::mutex> held(m_);
        words_.push_back(word);
      }
      arrived_.notify_all();
      bool ends = true;
      if (in_sysex || (word & 0xFF) == 0xF0) {
        ends = false;
        for (int i = 0; i < 4; ++i) ends = ends || (word >> (8 * i) & 0xFF) == 0xF7;
        in_sysex = !ends;
      }
      if (!ends) continue;
      switch (answer_) {
        case after_line: {
          const Clock::time_point until = Clock::now() + 1s;
          while (lines_shown() == lines_at_start_ && Clock::now() < until)
            std::this_thread::sleep_for(1ms);
          std::lock_guard<std::mutex> held(m_);
          line_first_ = lines_shown() != lines_at_start_;
        }
          [[fallthrough]];
        case acknowledge:
          {
            std::lock_guard<std::mutex> held(m_);
            ++replies_;
          }
          link_->send_reply(true);
          break;
        case silent:
          break;
        case disconnect:
          link_->disconnect();
          break;
        case close:
          link_.reset();
          break;
      }
    }
    link_.reset();
  }

  const Answer answer_;
  const unsigned long lines_at_start_;
  bool line_first_ = false;
  sys::ThreadQueue queue_;
  std::unique_ptr<link::ClientLink> link_;
  bool connected_ = false;
  std::uint32_t id_ = 0;
  std::mutex m_;
  std::condition_variable arrived_;
  std::vector<std::uint32_t> words_;
  int replies_ = 0;
  std::thread thread_;
};

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

const unsigned char kSysex[] = {0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7};

TEST_F(Link, Sending) {
  const std::uint64_t handle = start();
  struct Row {
    const char* action;
    OutputPeer::Answer answer;
    bool same_connection;
    std::function<void()> act;
    std::vector<std::uint32_t> words;
    double at_least, below;  // seconds the action takes
    std::vector<std::string> last_lines;
    const char* output_status;
  };
  auto press = [] { telmar_test::press_cell(kbd_white_grid, 0, 0); };
  const std::string out = "OUT(chmsg): 90 24 40", no_ack = "ERR: no ack from runtime";
  const Row rows[] = {
      {"a press, acknowledged once its line shows", OutputPeer::after_line, false, press,
       {0x00402490}, 0, 1, {"mark", out}, "CONNECTED"},
      {"a press the peer never answers", OutputPeer::silent, false, press, {0x00402490}, 2, 3,
       {"mark", out, no_ack}, "CONNECTED"},
      {"a release and a press on the same connection", OutputPeer::silent, true,
       [] {
         toolkit_test::release();
         telmar_test::press_cell(kbd_white_grid, 0, 0);
       },
       {0x00402490, 0x00002490, 0x00402490}, 0, 1,
       {out, no_ack, "OUT(chmsg): 90 24 00", out}, "CONNECTED"},
      {"the peer disconnects on the word", OutputPeer::disconnect, false, press, {0x00402490}, 0, 1,
       {"mark", out}, "disconnected"},
      {"the peer's connection closes on the word", OutputPeer::close, false, press, {0x00402490},
       0, 1, {"mark", out}, "disconnected"},
      {"a system-exclusive message", OutputPeer::acknowledge, false,
       [] { midi_out_sysex(kSysex, sizeof kSysex); }, {0x421041F0, 0x7F004012, 0x00F74100}, 0, 1,
       {"mark", "OUT(sysex): F0 41 10 42 12 40", "00 7F 00 41 F7"}, "CONNECTED"},
  };
  std::unique_ptr<OutputPeer> peer;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.action);
    if (!row.same_connection) {
      if (WSGIappMouse()->getMouseStatus() & WS_MOUSE_BTN1) toolkit_test::release();
      peer.reset();
      ASSERT_TRUE(shows(output_status_text, "disconnected"));
      show("mark");  // the lines after it are the row's
      peer = std::make_unique<OutputPeer>(dir_, handle, row.answer);
      ASSERT_TRUE(peer->connected());
      ASSERT_TRUE(toolkit_test::run_until(
          [&] { return output_connected && inclient_con_id == peer->id(); }));
    }
    const int replies = peer->replies();
    const Clock::time_point start = Clock::now();
    row.act();
    const double took = seconds_since(start);
    EXPECT_GE(took, row.at_least);
    EXPECT_LT(took, row.below);
    if (row.answer == OutputPeer::acknowledge || row.answer == OutputPeer::after_line) {
      EXPECT_EQ(peer->replies(), replies + 1);
    }
    if (row.answer == OutputPeer::after_line) {
      EXPECT_TRUE(peer->line_first()) << "acknowledged before its monitor line";
    }
    EXPECT_TRUE(shows(output_status_text, row.output_status));
    EXPECT_EQ(peer->words(row.words.size()), row.words);
    std::vector<std::string> lines = telmar_test::monitor_lines();
    if (lines.size() > row.last_lines.size())
      lines.erase(lines.begin(), lines.end() - row.last_lines.size());
    EXPECT_EQ(lines, row.last_lines);
  }
  peer.reset();
  telmar_test::finish();
}

// Stopping the link while the server's thread is about to report a side's end: the server stops
// before the queue it reports into goes. The thread is held in the link's log line for a frame it
// refuses, which comes right before the side's end is posted.
TEST_F(Link, StopWhileTheServerReportsAnEnd) {
  const std::uint64_t handle = start();
  RawPeer peer(socket_of(handle));
  ASSERT_NE(peer.take_side(1), 0u);
  ASSERT_TRUE(shows(input_status_text, "CONNECTED"));
  std::mutex m;
  std::condition_variable changed;
  bool held = false;
  link::set_log_hook([&](const std::string& line) {
    if (line.rfind("frame ", 0) != 0) return;
    {
      std::lock_guard<std::mutex> lock(m);
      held = true;
    }
    changed.notify_all();
    std::this_thread::sleep_for(1s);  // long enough for the stop below to reach the server
  });
  bool held_in_time;
  {
    std::unique_lock<std::mutex> lock(m);
    held_in_time = peer.send(link::kData, 1, 0x90, std::vector<unsigned char>(100, 1)) &&
                   changed.wait_for(lock, 5s, [&] { return held; });
  }
  stop_link();
  link::set_log_hook(nullptr);
  EXPECT_TRUE(held_in_time);
  EXPECT_FALSE(link_running());
  EXPECT_EQ(link_server(), nullptr);
  telmar_test::finish();
}

// Without an endpoint the device says why, once and in words, and plays to its monitor only.
TEST_F(Link, NoEndpoint) {
  struct Case {
    const char* folder_is;
    std::function<std::string()> make;
    const char* why;
  };
  const Case cases[] = {
      {"a regular file",
       [&] {
         const std::string path = dir_ + "/file";
         std::fclose(std::fopen(path.c_str(), "w"));
         return path;
       },
       "is not a folder"},
      {"a symbolic link",
       [&] {
         const std::string real = dir_ + "/real", path = dir_ + "/link";
         mkdir(real.c_str(), 0700);
         symlink(real.c_str(), path.c_str());
         return path;
       },
       "is a symbolic link"},
      {"writable by others",
       [&] {
         const std::string path = dir_ + "/open";
         mkdir(path.c_str(), 0700);
         chmod(path.c_str(), 0777);
         return path;
       },
       "is writable by others"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder_is);
    reset_telmar_state();
    const std::string folder = c.make();
    set_link_folder(folder);
    ::testing::internal::CaptureStderr();
    telmar_test::start();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "telmar: cannot open the device link: link folder " + folder + " refused: it " +
                  c.why + "\n");
    EXPECT_FALSE(link_running());
    EXPECT_EQ(text_of(mon1), "ERR: no device link");
    telmar_test::press_cell(kbd_white_grid, 0, 0);
    toolkit_test::release();
    EXPECT_EQ(text_of(mon2), "OUT(chmsg): 90 24 40");
    EXPECT_EQ(text_of(mon3), "OUT(chmsg): 90 24 00");
    telmar_test::finish();
  }
}

// Runs the loop until `count` more lines than `before` have been written, for as long as lines
// keep coming.
bool lines_come(unsigned long before, unsigned long count) {
  unsigned long seen = lines_shown();
  while (!toolkit_test::run_until([&] { return lines_shown() - before >= count; })) {
    if (lines_shown() == seen) return false;
    seen = lines_shown();
  }
  return lines_shown() - before == count;
}

// A frame the device cannot take ends that connection only.
TEST_F(Link, BrokenFramesEndTheirSide) {
  const std::uint64_t handle = start();
  sys::ThreadQueue queue;
  link::ClientLink output(dir_, queue);
  ASSERT_EQ(output.connect(handle, 0), link::ConnectStatus::connected);
  struct Case {
    const char* peer_does;
    std::function<void(RawPeer&)> send;
  };
  const Case cases[] = {
      {"a DATA frame with a payload",
       [](RawPeer& p) { p.send(link::kData, 1, 0x90, std::vector<unsigned char>(100, 1)); }},
      {"a frame cut short",
       [](RawPeer& p) {
         std::vector<unsigned char> bytes = link::encode({link::kData, 1, 0x90, {}});
         bytes.resize(10);
         p.send_bytes(bytes);
         p.shutdown_write();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.peer_does);
    RawPeer peer(socket_of(handle));
    ASSERT_NE(peer.take_side(1), 0u);
    ASSERT_TRUE(shows(input_status_text, "CONNECTED"));
    c.send(peer);
    EXPECT_TRUE(peer.ended());
    EXPECT_TRUE(shows(input_status_text, "disconnected"));
    EXPECT_EQ(text_of(output_status_text), "CONNECTED");
    EXPECT_TRUE(output.connected() && link_server()->connected(0));
  }
  telmar_test::finish();
}

// 100,000 short messages as fast as a ClientLink sends them: every one is shown, and no write of
// the sender fails.
TEST_F(Link, FloodIsShownWhole) {
  const std::uint64_t handle = start();
  sys::ThreadQueue queue;
  link::ClientLink input(dir_, queue);
  ASSERT_EQ(input.connect(handle, 1), link::ConnectStatus::connected);
  ASSERT_TRUE(shows(input_status_text, "CONNECTED"));
  constexpr int kCount = 100000;
  auto word = [](int i) {
    return static_cast<std::uint32_t>(0x90 | (i & 0x7F) << 8 | (i >> 7 & 0x7F) << 16);
  };
  const unsigned long before = lines_shown();
  int failed = 0;
  std::thread sender([&] {
    for (int i = 0; i < kCount; ++i) failed += !input.send_data(word(i));
  });
  EXPECT_TRUE(lines_come(before, kCount));
  sender.join();
  EXPECT_EQ(failed, 0);
  std::vector<std::string> last;
  for (int i = kCount - 16; i < kCount; ++i) {
    char text[44];
    std::snprintf(text, sizeof text, "IN(chmsg): 90 %02X %02X", word(i) >> 8 & 0xFF,
                  word(i) >> 16 & 0xFF);
    last.push_back(text);
  }
  EXPECT_EQ(telmar_test::monitor(), last);
  telmar_test::finish();
}

// A runtime that takes the output side and never reads: the first send waits out the reply
// limit and says so once; the rest do not wait; the side ends when a write cannot finish.
TEST_F(Link, StalledReaderCostsOneWait) {
  const std::uint64_t handle = start();
  RawPeer peer(socket_of(handle));
  ASSERT_NE(peer.take_side(0), 0u);
  ASSERT_TRUE(shows(output_status_text, "CONNECTED"));
  const unsigned long before = lines_shown();
  for (int i = 0; i < 10000; ++i) midi_out_chmsg(0, 9, 60, i % 2 ? 0 : 100);
  EXPECT_EQ(lines_shown() - before, 10001u);  // one "ERR: no ack from runtime"
  EXPECT_TRUE(shows(output_status_text, "disconnected"));
  telmar_test::finish();
}

// A system-exclusive message of 65,535 bytes without F7 is shown up to its last byte.
TEST_F(Link, LongSysexWithoutEnd) {
  const std::uint64_t handle = start();
  RawPeer peer(socket_of(handle));
  const std::uint32_t id = peer.take_side(1);
  ASSERT_NE(id, 0u);
  std::vector<unsigned char> bytes(link::max_copydata);
  bytes[0] = 0xF0;
  for (std::size_t i = 1; i < bytes.size(); ++i) bytes[i] = i & 0x7F;
  const unsigned long before = lines_shown();
  ASSERT_TRUE(peer.send(link::kCopyData, id, 0, bytes));
  EXPECT_TRUE(lines_come(before, 1 + (bytes.size() - 6 + 9) / 10));
  std::string last;
  for (std::size_t i = bytes.size() - (bytes.size() - 6) % 10; i < bytes.size(); ++i) {
    char hex[4];
    std::snprintf(hex, sizeof hex, last.empty() ? "%02X" : " %02X", bytes[i]);
    last += hex;
  }
  EXPECT_EQ(telmar_test::last_line(), last);
  telmar_test::finish();
}

// Large system-exclusive messages reach the window a few at a time: one run of the loop applies
// at most 256 KiB of them, so input is handled between runs.
TEST_F(Link, LargeSysexReachesTheLoopAFewAtATime) {
  const std::uint64_t handle = start();
  RawPeer peer(socket_of(handle));
  const std::uint32_t id = peer.take_side(1);
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(shows(input_status_text, "CONNECTED"));
  std::vector<unsigned char> bytes(link::max_copydata, 0x10);
  bytes.front() = 0xF0;
  bytes.back() = 0xF7;
  constexpr int kCount = 12;
  for (int i = 0; i < kCount; ++i) ASSERT_TRUE(peer.send(link::kCopyData, id, 0, bytes));
  peer.sync();
  const unsigned long per_message = 1 + (bytes.size() - 6 + 9) / 10, before = lines_shown();
  unsigned long most = 0;
  while (lines_shown() - before < kCount * per_message) {
    std::this_thread::sleep_for(100ms);  // the relay hands over what it may meanwhile
    const unsigned long at = lines_shown();
    platform::toolkit::run_pending();
    most = std::max(most, (lines_shown() - at) / per_message);
    if (lines_shown() == at && !toolkit_test::run_until([&] { return lines_shown() != at; })) break;
  }
  EXPECT_EQ(lines_shown() - before, kCount * per_message);
  EXPECT_LE(most, 4u);
  telmar_test::finish();
}

}  // namespace
