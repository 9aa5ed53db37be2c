// Sending: the words each operation packs, and the order of its posts, its monitor lines and its
// wait, connected through a recording port and not connected.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "midi_out.h"
#include "monitor.h"
#include "telmar_test_support.h"

namespace {

using telmar_test::Recorder;

// Eleven bytes, one short of three whole words, so the last word must be filled up with a zero
// byte. They also overrun the six bytes of a first monitor line, which forces a second.
const unsigned char kOutSysex[] = {
    0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7};

struct Send {
  const char* name;
  std::function<void()> call;
  // The first byte sent sits in the lowest eight bits: F0 41 10 42 becomes 0x421041F0.
  std::vector<std::uint32_t> words;
  std::vector<std::string> lines;
  // Posts and waits, each with the number of monitor lines written before it.
  std::vector<std::string> events;
};

// For the note on, kind 9 and channel 3 join into status 93, and 60 and 100 follow as 3C and 64,
// giving 0x00643C93. Channel messages wait after their monitor line (wait 1), the others before it
// (wait 0). Active sensing is passed 1 and 2, which must reach neither the word nor the line.
const Send kSends[] = {
    {"note on", [] { midi_out_chmsg(3, 9, 60, 100); }, {0x00643C93},
     {"OUT(chmsg): 93 3C 64"}, {"post 00643C93 0", "wait 1"}},
    {"program change", [] { midi_out_chmsg(0, 12, 5, 0); }, {0x000005C0},
     {"OUT(chmsg): C0 5"}, {"post 000005C0 0", "wait 1"}},
    {"quarter frame", [] { midi_out_sysmsg(0xF1, 10, 0); }, {0x00000AF1},
     {"OUT(sysmsg): F1 A"}, {"post 00000AF1 0", "wait 0"}},
    {"song position", [] { midi_out_sysmsg(0xF2, 1, 2); }, {0x000201F2},
     {"OUT(sysmsg): F2 01 02"}, {"post 000201F2 0", "wait 0"}},
    {"active sensing", [] { midi_out_sysmsg(0xFE, 1, 2); }, {0x000000FE},
     {"OUT(sysmsg): FE"}, {"post 000000FE 0", "wait 0"}},
    {"system exclusive", [] { midi_out_sysex(kOutSysex, sizeof kOutSysex); },
     {0x421041F0, 0x7F004012, 0x00F74100},
     {"OUT(sysex): F0 41 10 42 12 40", "00 7F 00 41 F7"},
     {"post 421041F0 0", "post 7F004012 0", "post 00F74100 0", "wait 0"}},
};

TEST(MidiOut, ConnectedSendsPackedWords) {
  telmar_test::start();
  for (const Send& s : kSends) {
    SCOPED_TRACE(s.name);
    for (int i = 0; i < 16; ++i) show("");  // rows that count as empty
    Recorder port;
    _validate_midi_out(&port);
    // The blank rows have pushed out the previous case's lines, so the comparison below sees this
    // call's lines alone.
    std::size_t before = telmar_test::monitor_lines().size();
    ASSERT_EQ(before, 0u);
    s.call();
    EXPECT_EQ(port.words, s.words);
    EXPECT_EQ(port.events, s.events);
    EXPECT_EQ(telmar_test::monitor_lines(), s.lines);
  }
  telmar_test::finish();
}

TEST(MidiOut, NotConnectedShowsTheSameLines) {
  telmar_test::start();
  Recorder port;
  _validate_midi_out(&port);
  // Connecting first gives the sends a port they could wrongly still use; its empty event list at
  // the end shows that none did.
  _invalidate_midi_out();
  EXPECT_FALSE(midi_out_valid());
  for (const Send& s : kSends) {
    SCOPED_TRACE(s.name);
    for (int i = 0; i < 16; ++i) show("");
    s.call();
    EXPECT_EQ(telmar_test::monitor_lines(), s.lines);
  }
  EXPECT_TRUE(port.events.empty());
  telmar_test::finish();
}

TEST(MidiOut, NothingIsSentThatCannotBe) {
  telmar_test::start();
  Recorder port;
  _validate_midi_out(&port);
  const unsigned char no_end[] = {0xF0, 0x01, 0x02};
  const unsigned char no_start[] = {0x41, 0x01, 0xF7};
  // The F7 is the fourth byte but the call passes a length of 3, so the end mark lies outside the
  // message.
  const unsigned char end_past_length[] = {0xF0, 0x01, 0x02, 0xF7};
  midi_out_sysmsg(0xF4, 0, 0);
  midi_out_sysmsg(0xF0, 1, 2);
  midi_out_sysex(no_end, sizeof no_end);
  midi_out_sysex(no_start, sizeof no_start);
  midi_out_sysex(end_past_length, 3);
  midi_out_sysex(nullptr, 0);
  EXPECT_TRUE(port.events.empty());
  // One line per refused call, in call order. A refused system-exclusive call reports F0h whatever
  // its first byte, even for 0x41 or null data.
  EXPECT_EQ(telmar_test::monitor_lines(),
            (std::vector<std::string>{"ERR: cannot send F4h", "ERR: cannot send F0h",
                                      "ERR: cannot send F0h", "ERR: cannot send F0h",
                                      "ERR: cannot send F0h", "ERR: cannot send F0h"}));
  // The shortest message is one word.
  const unsigned char four[] = {0xF0, 0x7E, 0x01, 0xF7};
  // The port is still connected, and the refusals left no words in it, so this one stands alone.
  midi_out_sysex(four, sizeof four);
  EXPECT_EQ(port.words, (std::vector<std::uint32_t>{0xF7017EF0}));
  telmar_test::finish();
}

}  // namespace
