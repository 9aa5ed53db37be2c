// The device's end: what it answers to each frame, on which connection, with which id.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <utility>

#include "link_support.h"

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
    // The events waiting once the backlog is full, and at most (a read takes no more short
    // frames than the backlog has room for; one long frame may pass its bytes).
    std::size_t full_at, held_at_most;
  } cases[] = {
      {"short messages", link::kData, 3 * static_cast<int>(link::max_queued), link::max_queued,
       link::max_queued},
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

// A program whose consumer takes a message now and then, with its backlog full, is seen taking
// each one: the server reads no more than the room its consumer made, so the runtime's write,
// which judges the program by what it holds unsent, goes on for as long as the program takes.
TEST_F(ServerTest, AConsumerThatTakesSlowlyWithAFullBacklogKeepsItsWriterGoing) {
  ThreadQueue events;
  link::Server::Options o;
  o.folder = dir_;
  o.handle = 40;
  o.title = kDeviceTitle;
  o.events = &events;
  std::string error;
  std::unique_ptr<link::Server> server = link::Server::start(std::move(o), &error);
  ASSERT_TRUE(server) << error;
  ThreadQueue replies;
  link::ClientLink out(dir_, replies);
  ASSERT_EQ(out.connect(40, 1), link::ConnectStatus::connected);
  auto word = [](int n) {
    return static_cast<std::uint32_t>(0x90 | (n & 0x7F) << 8 | (n >> 7 & 0x7F) << 16);
  };
  std::atomic<bool> stop{false}, failed{false};
  std::thread writer([&] {
    for (int n = 0; !stop && !failed; ++n) failed = !out.send_data(word(n));
  });
  const auto start = platform::sys::now();
  while (events.size() < link::max_queued && seconds_since(start) < 10) std::this_thread::sleep_for(1ms);
  ASSERT_GE(events.size(), link::max_queued);
  // A message every fortieth of the write limit, for four limits: a read of 64 frames at each
  // turn left the writer nothing seen for 64 of them.
  const auto pace = link::write_limit / 40;
  Message m;
  int next = 0;
  bool in_order = true;
  auto take = [&] {
    if (!get_within(events, m)) return false;
    if (m.code != link::kShortIn) return true;
    in_order = in_order && m.lparam == word(next);
    ++next;
    return true;
  };
  for (int i = 0; i < 160 && !failed; ++i) {
    ASSERT_TRUE(take());
    std::this_thread::sleep_for(pace);
  }
  EXPECT_FALSE(failed) << "the writer gave up after the consumer took " << next;
  stop = true;
  while (events.size() > 0 && take()) {
  }
  writer.join();
  EXPECT_TRUE(in_order) << "message " << next;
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
