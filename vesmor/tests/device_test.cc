// The logical device table and the built-ins that register devices, switch their flag words and
// set their note-off rules.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "test_host.h"
#include "vesmor/internals.h"

using namespace vesmor;

using testing::ElementsAre;

namespace {

// Runs Lisp forms against a booted runtime and compares both the reported outcome and the
// DeviceInfo record behind the number a form returns. The tests go in through the interpreter,
// then read the record directly with get_device_info, so a built-in that answers correctly but
// stores the wrong word still fails. The fixture turns the shared words of a record into plain
// integers and knows the values a new record holds, which the tests on refusal, unregistering and
// restart use as their baseline. A runtime must be booted before any form is run, and numbers are
// handed out from 0, so the order of registrations in a test decides which record it looks at.
class Devices : public vtest::Runtime {
 protected:
  // Boots with device 0 registered over no ports.
  void boot_with_device_0() {
    boot();
    // The assertion returns from this helper alone, so after a failure the calling test still goes
    // on to its next statement.
    ASSERT_EQ(value_of("(midi::register-device nil)").show(false), "0");
  }
  // Gives a reference to the record itself, not a copy, so a later read through it sees changes
  // made by forms run in between. The number must be registered at the time of the call.
  static DeviceInfo& device(int n) {
    DeviceInfo* info = get_device_info(n);
    EXPECT_NE(info, nullptr) << "device " << n;
    return *info;
  }
  // Copies the shared words out as integers, indexed by channel, so that matchers and vector
  // comparison work on them and a failure prints the values.
  static std::vector<int> chmsg_words(DeviceInfo const& info) {
    std::vector<int> words;
    for (shared_word_t const& w : info.chmsg_status) words.push_back(w.get());
    return words;
  }
  static std::vector<int> noteoff_rules(DeviceInfo const& info) {
    std::vector<int> rules;
    for (shared_word_t const& r : info.noteoff_rules) rules.push_back(r.get());
    return rules;
  }
  // Whether the record holds every value a new record has.
  static void expect_creation_values(DeviceInfo const& info) {
    // The chain entries are checked against the record's own number, so the same helper works for
    // any device. An entry holds the device number times 256 plus the channel: device 1, channel 3
    // gives 259. The system-exclusive and system-message chains have no channel and hold the bare
    // multiple, 256 for device 1.
    const int n = info.get_device_number();
    // 15 is the four low flag bits, 0x01 to 0x08, all on. The thru bit, 0x10, is off in a new
    // record.
    EXPECT_THAT(chmsg_words(info), testing::Each(15));
    EXPECT_EQ(info.sysex_status.get(), 15);
    EXPECT_EQ(info.sysmsg_status.get(), 15);
    EXPECT_THAT(noteoff_rules(info), testing::Each(0));
    for (int c = 0; c < midi_channels; ++c)
      for (shared_word_t const& entry : info.chmsg_chains[c].attr) EXPECT_EQ(entry.get(), n * 256 + c);
    for (chain_t const* chain : {&info.sysex_chain, &info.sysmsg_chain})
      for (shared_word_t const& entry : chain->attr) EXPECT_EQ(entry.get(), n * 256);
    // Registering creates the device object but does not open it, so the object is there to be
    // asked and answers that it is not ready.
    EXPECT_FALSE(info.device()->ready());
  }
};

// The midi module binds its names in this order, so a later module's equal name wins.
TEST(DeviceBuiltins, AreListedInBindingOrder) {
  std::vector<std::string> names;
  for (func_register_t const& entry : vesmor_funcs(VESMOR_FUNCS_MIDI)) names.push_back(entry.name);
  // The match covers both order and count, so adding, removing or moving a built-in in the table
  // means changing this list in the same way.
  EXPECT_THAT(names,
              ElementsAre("midi::opened?", "midi::unregister-device", "midi::register-device",
                          "midi::reregister-device", "midi::open", "midi::close",
                          "midi::send-chmsg", "midi::raise-chmsg", "midi::send-sysex",
                          "midi::raise-sysex", "midi::send-sysmsg", "midi::raise-sysmsg",
                          "midi::enable-chmsg-input",
                          "midi::enable-chmsg-output", "midi::enable-chmsg-physical-output",
                          "midi::enable-chmsg-dispatching", "midi::enable-chmsg-thru",
                          "midi::enable-sysex-input", "midi::enable-sysex-output",
                          "midi::enable-sysex-physical-output", "midi::enable-sysex-dispatching",
                          "midi::enable-sysex-thru", "midi::enable-sysmsg-input",
                          "midi::enable-sysmsg-output", "midi::enable-sysmsg-physical-output",
                          "midi::enable-sysmsg-dispatching", "midi::enable-sysmsg-thru",
                          "midi::translate-noteoff", "midi::chmsg-in>in", "midi::chmsg-in>out",
                          "midi::chmsg-out>in", "midi::chmsg-out>out", "midi::sysex-in>in",
                          "midi::sysex-in>out", "midi::sysex-out>in", "midi::sysex-out>out",
                          "midi::sysmsg-in>in", "midi::sysmsg-in>out", "midi::sysmsg-out>in",
                          "midi::sysmsg-out>out"));
}

TEST_F(Devices, RegistrationGivesTheLowestFreeNumber) {
  boot();
  // One argument names the port for both directions, while nil followed by 3 gives an output port
  // alone. Asking whether 9 is open answers #f although 9 was never registered; that is no error,
  // unlike a number outside the table.
  EXPECT_EQ(value_of("(list (midi::register-device 0) (midi::register-device nil 3)"
                     " (midi::opened? 9) (midi::opened? 0))")
                .show(false),
            "(0 1 #f #f)");
  EXPECT_TRUE(device(0).input_device_specified);
  EXPECT_TRUE(device(0).output_device_specified);
  EXPECT_FALSE(device(1).input_device_specified);
  EXPECT_TRUE(device(1).output_device_specified);
  EXPECT_EQ(device(1).physical_output_device_id, 3u);

  // 2 to 63 fill the table; the 65th is refused before its arguments are read.
  EXPECT_EQ(value_of("(let ((n 0)) (repeat (if (eq? (setq n (midi::register-device nil)) 63)"
                     " (return n))))")
                .show(false),
            "63");
  EXPECT_EQ(outcome("(midi::register-device 'a 'b 'c)"), "on_error: too many registered devices");
  // The table is full here, so 5 is the one free number and the next registration has to return
  // it. This shows that a freed number is reused rather than the count moving on.
  EXPECT_EQ(outcome("(midi::unregister-device 5)"), "on_success_interpreting: 5");
  EXPECT_EQ(get_device_info(5), nullptr);
  EXPECT_EQ(outcome("(midi::register-device nil)"), "on_success_interpreting: 5");
  EXPECT_EQ(outcome("(midi::unregister-device 0)"), "on_success_interpreting: 0");
}

TEST_F(Devices, PortIdsAreStoredByDirection) {
  boot();
  // The flags tell a port that was not given from port 0. In the third row the output id is 0 with
  // its flag off, so code that reads an id has to look at the flag first.
  struct {
    char const* form;
    bool in_given, out_given;
    std::uint32_t in, out;
  } const cases[] = {
      {"(midi::register-device 2 1000000)", true, true, 2, 1000000},
      {"(midi::register-device 4294967298)", true, true, 2, 2},  // the low 32 bits
      {"(midi::register-device 7 nil)", true, false, 7, 0},
      {"(midi::register-device nil nil)", false, false, 0, 0},
  };
  int n = 0;
  for (auto const& c : cases) {
    EXPECT_EQ(outcome(c.form), "on_success_interpreting: " + std::to_string(n)) << c.form;
    // The counter moves on here, after the outcome above was compared with it. No device is freed
    // in the loop, so row and device number stay equal.
    DeviceInfo const& info = device(n++);
    EXPECT_EQ(info.input_device_specified, c.in_given) << c.form;
    EXPECT_EQ(info.output_device_specified, c.out_given) << c.form;
    EXPECT_EQ(info.physical_input_device_id, c.in) << c.form;
    EXPECT_EQ(info.physical_output_device_id, c.out) << c.form;
  }
  // A nil direction keeps its stored id but is no longer given.
  EXPECT_EQ(outcome("(midi::reregister-device 0 nil 9)"), "on_success_interpreting: 0");
  EXPECT_FALSE(device(0).input_device_specified);
  // Device 0 was registered with 2 and 1000000. After the nil the input id still reads 2, while
  // the output id was replaced by 9.
  EXPECT_EQ(device(0).physical_input_device_id, 2u);
  EXPECT_EQ(device(0).physical_output_device_id, 9u);
}

// Each failing form changes nothing: device 0 keeps its creation values and no number is taken.
TEST_F(Devices, EveryWrongCountKindOrRangeIsRefused) {
  boot_with_device_0();
  // The rows fix the order of the checks as well as their wording. Several pass 4294967296, which
  // would become 0, a valid device and channel, if it were cut to 32 bits before the range check;
  // 4294967304 would likewise become the accepted destination 8. Where more than one argument is
  // wrong, the error shows which is looked at first: translate-noteoff with 64, 16 and 10
  // complains about the device, whereas enable-chmsg-input with 64 and 16 complains about the
  // channel.
  struct {
    char const* form;
    char const* error;
  } const cases[] = {
      {"(midi::register-device)", "too few arguments specified"},
      {"(midi::register-device 1 2 3)", "too many arguments specified"},
      {"(midi::register-device 'a)", "arg(1) a isn't integer"},
      {"(midi::register-device 1 \"x\")", "arg(2) \"x\" isn't integer"},
      {"(midi::reregister-device)", "too few arguments specified"},
      {"(midi::reregister-device 0)", "too few arguments specified"},
      {"(midi::reregister-device 0 1 2 3)", "too many arguments specified"},
      {"(midi::reregister-device 0 'a)", "arg(1) a isn't integer"},
      {"(midi::reregister-device 0 nil 'b)", "arg(2) b isn't integer"},
      {"(midi::reregister-device 9 nil)", "device 9 wasn't registered"},
      {"(midi::reregister-device 'a nil)", "arg(1) a isn't integer"},
      {"(midi::reregister-device -1 nil)", "invalid device number -1"},
      {"(midi::unregister-device 70)", "invalid device number 70"},
      {"(midi::unregister-device 9)", "device 9 wasn't registered"},
      {"(midi::unregister-device 4294967296)", "invalid device number 4294967296"},
      {"(midi::unregister-device 'a)", "arg(1) a isn't integer"},
      {"(midi::unregister-device)", "too few arguments specified"},
      {"(midi::opened? 64)", "invalid device number 64"},
      {"(midi::opened? 'a)", "arg(1) a isn't integer"},
      {"(midi::opened? 4294967296)", "invalid device number 4294967296"},
      {"(midi::opened? 0 1)", "too many arguments specified"},
      {"(midi::translate-noteoff 0 nil 10)", "wrong destination 10"},
      {"(midi::translate-noteoff 0 nil 4294967304)", "wrong destination 4294967304"},
      {"(midi::translate-noteoff 0 nil 'a)", "arg(3) a isn't integer"},
      {"(midi::translate-noteoff 0 16 8)", "out of MIDI channel 16"},
      {"(midi::translate-noteoff 0 'c 8)", "arg(2) c isn't integer"},
      {"(midi::translate-noteoff 64 16 10)", "out of device-ID 64"},
      {"(midi::translate-noteoff 3 0 8)", "device 3 wasn't registered"},
      {"(midi::translate-noteoff 0 0)", "too few arguments specified"},
      // The channel is checked before the device.
      {"(midi::enable-chmsg-input 64 16)", "out of MIDI channel 16"},
      {"(midi::enable-chmsg-input 'a 16)", "arg(1) a isn't integer"},
      {"(midi::enable-chmsg-input 64 3)", "out of device-ID 64"},
      {"(midi::enable-chmsg-input 4294967296 3)", "out of device-ID 4294967296"},
      {"(midi::enable-chmsg-input 0 4294967296)", "out of MIDI channel 4294967296"},
      {"(midi::enable-chmsg-input 0 -1)", "out of MIDI channel -1"},
      {"(midi::enable-chmsg-output 0 \"1\")", "arg(2) \"1\" isn't integer"},
      {"(midi::enable-chmsg-thru 5 nil)", "device 5 wasn't registered"},
      {"(midi::enable-chmsg-thru 0)", "too few arguments specified"},
      {"(midi::enable-chmsg-thru 0 1 2 3)", "too many arguments specified"},
      {"(midi::enable-sysmsg-input 0 1 2)", "too many arguments specified"},
      {"(midi::enable-sysex-thru)", "too few arguments specified"},
      {"(midi::enable-sysex-thru 'z)", "arg(1) z isn't integer"},
      {"(midi::enable-sysex-thru -4294967296)", "out of device-ID -4294967296"},
      {"(midi::enable-sysmsg-dispatching 7 nil)", "device 7 wasn't registered"},
  };
  for (auto const& c : cases)
    EXPECT_EQ(outcome(c.form), std::string("on_error: ") + c.error) << c.form;
  expect_creation_values(device(0));
  // Had one of the refused registrations above taken a slot, this one would return a number higher
  // than 1.
  EXPECT_EQ(outcome("(midi::register-device nil)"), "on_success_interpreting: 1");
}

// Each flag built-in switches one bit of one flag word and nothing else.
TEST_F(Devices, EachFlagBuiltinSwitchesItsOwnBit) {
  boot();
  enum word_t { CHMSG, SYSEX, SYSMSG };
  // Pairs each built-in with the word it must change and the bit within it. The same five bits are
  // used in all three words, so a built-in wired to the wrong word would set a plausible value in
  // the wrong place; checking all three words catches that.
  struct {
    char const* name;
    word_t word;
    int bit;
  } const rows[] = {
      {"midi::enable-chmsg-input", CHMSG, 0x01},
      {"midi::enable-chmsg-output", CHMSG, 0x04},
      {"midi::enable-chmsg-physical-output", CHMSG, 0x08},
      {"midi::enable-chmsg-dispatching", CHMSG, 0x02},
      {"midi::enable-chmsg-thru", CHMSG, 0x10},
      {"midi::enable-sysex-input", SYSEX, 0x01},
      {"midi::enable-sysex-output", SYSEX, 0x04},
      {"midi::enable-sysex-physical-output", SYSEX, 0x08},
      {"midi::enable-sysex-dispatching", SYSEX, 0x02},
      {"midi::enable-sysex-thru", SYSEX, 0x10},
      {"midi::enable-sysmsg-input", SYSMSG, 0x01},
      {"midi::enable-sysmsg-output", SYSMSG, 0x04},
      {"midi::enable-sysmsg-physical-output", SYSMSG, 0x08},
      {"midi::enable-sysmsg-dispatching", SYSMSG, 0x02},
      {"midi::enable-sysmsg-thru", SYSMSG, 0x10},
  };
  for (auto const& row : rows) {
    SCOPED_TRACE(row.name);
    // Every row needs a new record whose words are 15. The number is 0 each time because the end
    // of the loop body unregisters it; without that the second row would get 1 and stop here.
    ASSERT_EQ(outcome("(midi::register-device nil)"), "on_success_interpreting: 0");
    // The channel-message built-ins take a channel after the device, and nil there means all 16.
    // The other two groups have no channel argument.
    std::string const name = row.name, args = row.word == CHMSG ? " 0 nil" : " 0";
    // Switched on, then off with nil and on again with any other value, then off with #f.
    for (auto const& [enable, on] : {std::pair{"", true}, {" nil", false}, {" 1", true}, {" #f", false}}) {
      EXPECT_EQ(outcome(("(" + name + args + enable + ")").c_str()), "on_success_interpreting: nil");
      // For thru, bit 0x10, this gives 31 when on and 15 when off. For input, bit 0x01, it gives
      // 15 and 14. For the four bits a new record already has, the first step therefore changes
      // nothing, and the work of switching on is shown by the third step, after the bit was
      // cleared.
      const int expected = on ? 15 | row.bit : 15 & ~row.bit;
      DeviceInfo const& info = device(0);
      EXPECT_THAT(chmsg_words(info), testing::Each(row.word == CHMSG ? expected : 15));
      EXPECT_EQ(info.sysex_status.get(), row.word == SYSEX ? expected : 15);
      EXPECT_EQ(info.sysmsg_status.get(), row.word == SYSMSG ? expected : 15);
    }
    ASSERT_EQ(outcome("(midi::unregister-device 0)"), "on_success_interpreting: 0");
  }
}

// Each step changes one channel's word or rule, or all 16, and nothing else.
TEST_F(Devices, ChannelFlagsAndNoteoffRulesTakeOneChannelOrAll) {
  boot_with_device_0();
  // This reference is held across all the steps, which works because none of them unregisters
  // device 0.
  DeviceInfo const& info = device(0);
  enum { FLAGS, RULES };
  // The model of the record, indexed by the enum above: flag words start at 15 and rules at 0 for
  // each of the 16 channels.
  std::vector<int> expected[2] = {std::vector<int>(16, 15), std::vector<int>(16, 0)};
  // The steps build on each other, so their order matters. Thru on every channel gives 15 + 16 =
  // 31, and clearing input on channel 3 then gives 30 there. Destination 8 is stored as rule 1,
  // destination 9 as rule 2, and nil as 0. At the end all flags are 31 and all rules are 1, except
  // 0 on channel 2 and 2 on channel 15.
  struct {
    char const* form;
    int words;
    int channel;  // -1: all
    int value;
  } const steps[] = {
      {"(midi::enable-chmsg-thru 0 nil)", FLAGS, -1, 31},
      {"(midi::enable-chmsg-input 0 3 nil)", FLAGS, 3, 30},
      {"(midi::enable-chmsg-input 0 3)", FLAGS, 3, 31},
      {"(midi::translate-noteoff 0 nil 8)", RULES, -1, 1},
      {"(midi::translate-noteoff 0 2 nil)", RULES, 2, 0},
      {"(midi::translate-noteoff 0 15 9)", RULES, 15, 2},
  };
  for (auto const& step : steps) {
    EXPECT_EQ(outcome(step.form), "on_success_interpreting: nil");
    std::vector<int>& words = expected[step.words];
    if (step.channel < 0)
      words.assign(16, step.value);
    else
      words[step.channel] = step.value;
    // Both whole vectors are compared after every step, so a flag step that touched a rule, or a
    // change to a neighbouring channel, shows at the form that caused it.
    EXPECT_EQ(chmsg_words(info), expected[FLAGS]) << step.form;
    EXPECT_EQ(noteoff_rules(info), expected[RULES]) << step.form;
  }
  outcome("(midi::enable-sysmsg-thru 0)");
  EXPECT_EQ(info.sysmsg_status.get(), 31);
  EXPECT_EQ(info.sysex_status.get(), 15);
}

TEST_F(Devices, ReregisteringKeepsTheRecordAndUnregisteringDropsIt) {
  boot();
  ASSERT_EQ(outcome("(midi::register-device 1 2)"), "on_success_interpreting: 0");
  // Kept so that the address can be compared after re-registration: the record must be the same
  // object, not a new one with copied values.
  DeviceInfo* record = &device(0);
  outcome("(midi::enable-chmsg-input 0 nil nil)");
  outcome("(midi::enable-sysex-thru 0)");
  outcome("(midi::translate-noteoff 0 4 9)");
  EXPECT_EQ(outcome("(midi::reregister-device 0 5)"), "on_success_interpreting: 0");
  EXPECT_EQ(&device(0), record);
  EXPECT_EQ(device(0).physical_input_device_id, 5u);
  EXPECT_EQ(device(0).physical_output_device_id, 5u);
  // Clearing input took the words from 15 to 14, and the new port ids must leave that as it is.
  // The thru word at 31 and rule 2 on channel 4 are held to the same.
  EXPECT_THAT(chmsg_words(device(0)), testing::Each(14));
  EXPECT_EQ(device(0).sysex_status.get(), 31);
  EXPECT_EQ(device(0).noteoff_rules[4].get(), 2);

  outcome("(midi::unregister-device 0)");
  EXPECT_EQ(outcome("(midi::register-device 1 2)"), "on_success_interpreting: 0");
  // The number is 0 again, so only the values can tell the new record from the old one: the 14, 31
  // and 2 set above must all be gone.
  expect_creation_values(device(0));
}

// Destroying the runtime frees every number; a record left behind is not found, and the next
// runtime's registration of its number starts afresh.
TEST_F(Devices, NothingCarriesOverToTheNextRuntime) {
  boot();
  outcome("(midi::register-device nil)");
  outcome("(midi::register-device 3)");
  outcome("(midi::enable-chmsg-thru 1 nil)");
  outcome("(midi::translate-noteoff 1 nil 8)");
  // The old runtime has to be gone before the next one is made. Assigning a new app directly would
  // construct it while the old one was still alive.
  app_.reset();
  EXPECT_EQ(get_device_info(0), nullptr);
  EXPECT_EQ(get_device_info(1), nullptr);

  app_ = std::make_unique<vtest::RecordingApp>();
  boot();
  EXPECT_EQ(outcome("(midi::enable-chmsg-thru 1 nil)"), "on_error: device 1 wasn't registered");
  EXPECT_EQ(outcome("(list (midi::register-device nil) (midi::register-device nil))"),
            "on_success_interpreting: (0 1)");
  // Device 1 had flag words of 31 and rules of 1 in the previous runtime, so a record reused
  // without being set up again would fail here.
  expect_creation_values(device(1));
}

TEST_F(Devices, AClosedDeviceObjectDoesNothing) {
  boot();
  // Two devices are registered and the second is used, so the device number expected below is 1
  // and cannot be mistaken for a zero default.
  outcome("(midi::register-device 0)");
  outcome("(midi::register-device 0)");
  InterfaceMIDI& midi = *device(1).device();
  unsigned char note[3] = {0x90, 0x3C, 0x40};
  std::vector<unsigned char> bytes(note, note + 3);
  // The calls below take the remaining hops as an argument, and a full budget rules out running
  // out of hops as the cause of their silence.
  int hops = platform::sys::full_hop_budget;
  midi.send(3, note, false, hops);
  midi.send(3, bytes, true, hops);
  midi.send(0, 9, 0x3C, 0x40, false);
  midi.logical_write(3, note, true, hops);
  // A chain call on a closed device still answers true; doing nothing is not reported as a
  // failure.
  EXPECT_TRUE(midi.do_chain(3, note, device(1).chmsg_chains[0], CHAIN_IN_IN, "chmsg", hops));
  EXPECT_FALSE(midi.ready());
  EXPECT_FALSE(midi.error());
  EXPECT_STREQ(midi.last_error(), "");
  EXPECT_EQ(midi.device_id(), 1);
  // The one entry is the outcome of the second registration, so none of the calls above reported
  // anything to the host.
  EXPECT_THAT(app_->hooks(), ElementsAre("on_success_interpreting: 1"));
  EXPECT_EQ(std::vector<unsigned char>(note, note + 3), bytes);
}

}  // namespace
