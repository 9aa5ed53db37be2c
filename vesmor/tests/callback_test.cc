// Callback records, their registry and keys, and the built-ins that set and clear them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "test_host.h"
#include "vesmor/internals.h"

using namespace vesmor;

namespace {

TEST(CallbackKeys, PackTheMessageBytesMostSignificantFirst) {
  // Channel 1, command 9 and two data bytes fill the four bytes in that order: 01 09 3C 64.
  EXPECT_EQ(mk_chan_key(1, 9, 0x3C, 0x64), 0x01093C64u);
  // Without the second data byte the rest moves down one byte and FF fills the top. A channel is
  // at most 15, so this key can't equal one made from four values.
  EXPECT_EQ(mk_chan_key(1, 9, 0x3C), 0xFF01093Cu);
  // A system message has no channel, so the byte after the status is 00: F2 00 10 20.
  EXPECT_EQ(mk_sysmsg_key(0xF2, 0x10, 0x20), 0xF2001020u);
  // With a single data byte, FF again leads and the status follows it: FF F2 00 10. The key
  // therefore differs from the one for F2 with two data bytes.
  EXPECT_EQ(mk_sysmsg_key(0xF2, 0x10), 0xFFF20010u);
  EXPECT_EQ(mk_sysmsg_key(0xF3, 5), 0xFFF30005u);
}

class Callbacks : public vtest::Runtime {
 protected:
  // Boots with f and g defined and device 0 registered over no ports.
  void boot_with_device_0() {
    // The runtime must be up before any form is evaluated. The final 0 in the expected text is the
    // value of the last form, the ID given to the new device, and the tests below name the device
    // by that number.
    boot();
    ASSERT_EQ(outcome("(progn (defvar f (lambda () 1)) (defvar g (lambda () 2))"
                      " (midi::register-device nil))"),
              "on_success_interpreting: 0");
  }
  // Adds the prefix that outcome() puts before the value of a form that succeeded; error() does
  // the same for a form that failed. Tables can then list bare results.
  static std::string value(char const* text) { return "on_success_interpreting: " + std::string(text); }
  static std::string error(char const* text) { return "on_error: " + std::string(text); }
  // The number of keyed entries of device 0 and of the global pattern tables.
  static std::size_t keyed_entries() {
    // Device 0 must already be registered, since the pointer is dereferenced at once. Map sizes
    // count entries rather than set records, so an entry whose record was cleared still counts.
    DeviceInfo const& info = *get_device_info(0);
    std::size_t n = info.chmsg_callback_3_4_map.size() + info.sysmsg_callback_2_3_map.size();
    for (int i = 0; i < sysex_pattern_tables; ++i)
      n += info.sysex_callback_maps[i].size() + sysex_global_callback_maps[i].size();
    return n;
  }
};

TEST_F(Callbacks, TheRegistryHoldsExactlyTheValidRecords) {
  boot_with_device_0();
  // The lock is held while the test handles closures, records and the registry directly, and given
  // back before the forms further down are evaluated.
  vesmor::exec_lock();
  qo_closure_t* f = value_of("f").get_closure();
  qo_closure_t* g = value_of("g").get_closure();
  ASSERT_TRUE(f && g);
  callback_info_t record;
  EXPECT_EQ(record.id(), nullptr);
  EXPECT_EQ(record.level(), 0);
  // Later sizes are compared with this starting point, so the checks don't depend on what start-up
  // itself may have registered.
  const std::size_t size = valid_callback_infos.size();
  // Setting no closure on a record that is already empty must not register it.
  record.set(nullptr, nullptr, 0);
  EXPECT_EQ(valid_callback_infos.size(), size);
  record.set(f, SYM_chmsg, 3);
  EXPECT_EQ(valid_callback_infos.size(), size + 1);
  // The record already holds f, so setting g replaces the closure, ID and level in place and the
  // registry doesn't grow.
  record.set(g, nullptr, -2);
  EXPECT_EQ(valid_callback_infos.size(), size + 1);
  // Both variables start with values other than the expected ones, so the checks pass only if
  // get() writes a null ID and the level -2 over them.
  job_id_t id = SYM_sysex;
  job_level_t level = 0;
  EXPECT_EQ(record.get(&id, &level), g);
  EXPECT_EQ(id, nullptr);
  EXPECT_EQ(level, -2);
  callback_info_t copy;
  // Assignment registers the copy as a record of its own, which makes two. Emptying the original
  // next must leave the copy registered, and clear() then removes that one too.
  copy = record;
  EXPECT_EQ(valid_callback_infos.size(), size + 2);
  record.set(nullptr, nullptr, 0);
  EXPECT_EQ(valid_callback_infos.size(), size + 1);
  copy.clear();
  EXPECT_EQ(valid_callback_infos.size(), size);
  vesmor::exec_unlock();

  outcome("(midi::set-global-callback f)");
  outcome("(midi::set-chmsg-callback/3 0 1 9 60 f)");
  EXPECT_FALSE(valid_callback_infos.empty());
  // Tearing down the runtime must empty the global record and the keyed record in device 0. The
  // two local records were emptied above, so whatever remained would belong to the runtime.
  app_.reset();
  EXPECT_TRUE(valid_callback_infos.empty());
}

TEST_F(Callbacks, SettersAnswerTheClosureTheSlotHeld) {
  boot_with_device_0();
  // Four calls on one slot, evaluated in order: it is empty at first, then holds f, then g, and is
  // empty again after nil, which gives nil, f, g and nil as answers.
  EXPECT_EQ(outcome("(list (midi::set-chmsg-callback/1 0 9 f) (eq? (midi::set-chmsg-callback/1 0 9 g) f)"
                    " (eq? (midi::set-chmsg-callback/1 0 9 nil) g) (midi::set-chmsg-callback/1 0 9 nil))"),
            value("(nil #t #t nil)"));
  // A pattern byte keeps its low eight bits, and 0 and 255 are one key.
  EXPECT_EQ(outcome("(progn (midi::set-sysex-global-callback '(240 0 1) f)"
                    " (eq? (midi::set-sysex-global-callback '(240 255 1) g) f))"),
            value("#t"));
  // 256 is 0x100, whose low eight bits are 0, so both patterns lead to the same slot and the
  // second call finds f there.
  EXPECT_EQ(outcome("(progn (midi::set-sysex-global-callback '(240 256) f)"
                    " (eq? (midi::set-sysex-global-callback '(240 0) g) f))"),
            value("#t"));
  // Two records are left, one for each of the two global patterns, because each second call
  // replaced f with g instead of adding a record. Clearing them also gives the loop below an empty
  // registry.
  EXPECT_EQ(outcome("(midi::clear-callbacks)"), value("2"));

  // Each string stops just before the closure argument and leaves its parenthesis open for the
  // loop to close. Several use the ends of the ranges, such as channel 15, command 14 and data
  // value 127.
  char const* const setters[] = {
      "midi::set-global-callback",
      "midi::set-device-callback 0",
      "midi::set-chmsg-global-callback",
      "midi::set-chmsg-callback/0 0",
      "midi::set-chmsg-callback/1 0 15",
      "midi::set-chmsg-callback/2 0 15 14",
      "midi::set-chmsg-callback/3 0 0 12 127",
      "midi::set-chmsg-callback/4 0 0 14 0 127",
      "midi::set-sysmsg-global-callback",
      "midi::set-sysmsg-callback/0 0",
      "midi::set-sysmsg-callback/1 0 254",
      "midi::set-sysmsg-callback/2 0 243 5",
      "midi::set-sysmsg-callback/3 0 242 16 32",
      "midi::set-sysex-callback 0 '(240 67 0)",
      "midi::set-sysex-global-callback '(240 67)",
  };
  // Each round sets f and takes it away again, so the registry is empty when the next setter
  // starts and a size of 1 can only come from the setter under test.
  for (char const* setter : setters) {
    const std::string call = std::string("(") + setter;
    EXPECT_EQ(outcome((call + " f)").c_str()), value("nil")) << setter;
    EXPECT_EQ(valid_callback_infos.size(), 1u) << setter;
    // Passing nil as the closure empties the slot and still answers what it held, here f.
    EXPECT_EQ(outcome(("(eq? " + call + " nil) f)").c_str()), value("#t")) << setter;
    EXPECT_TRUE(valid_callback_infos.empty()) << setter;
  }
}

TEST_F(Callbacks, KeywordsTagTheRecordAndTheLastOneCounts) {
  boot_with_device_0();
  // The level is given twice, as 2 and then 5, and the record must end up with 5.
  EXPECT_EQ(outcome("(midi::set-global-callback f :level 2 :id 'drums :level 5)"), value("nil"));
  job_id_t id = nullptr;
  job_level_t level = 0;
  global_callback.get(&id, &level);
  EXPECT_STREQ(id, "drums");
  EXPECT_EQ(level, 5);
  // The slot still holds f from the call above, so the answer is f even though the same closure is
  // set again. The later :id nil wins over 'drums, and the level left out goes back to 0 instead
  // of staying at 5.
  EXPECT_EQ(outcome("(eq? (midi::set-global-callback f :id 'drums :id nil) f)"), value("#t"));
  global_callback.get(&id, &level);
  EXPECT_EQ(id, nullptr);
  EXPECT_EQ(level, 0);
}

// Each failing call changes nothing: no record is set and no keyed entry is made.
TEST_F(Callbacks, EveryWrongCountKindRangeKeywordOrPatternIsRefused) {
  boot_with_device_0();
  const std::size_t entries = keyed_entries();  // the global tables keep the entries once made
  // Joining circular to its own tail gives 240, 1, 1 and so on without end. For long, i is raised
  // before the test, so 1 to 31 are appended after 240 and the loop leaves at 32: 32 bytes, one
  // more than a pattern may have.
  ASSERT_EQ(outcome("(progn (defvar circular (list 240 1)) (cat circular (cdr circular))"
                    " (defvar long (list 240)) (defvar i 0) (repeat (if (eq? (setq i (+ i 1)) 32)"
                    " (return nil)) (setq long (cat' long (list i)))))"),
            value("nil"));
  // Many rows are wrong in more than one way, and the expected text fixes which check comes first.
  // With device 64 and the keyword :foo, set-device-callback reports the device but
  // set-chmsg-callback/0 reports the keyword. With 64, 16 and 'x, set-chmsg-callback/2 reports the
  // value that isn't an integer before either range. Reordering the checks in a setter changes
  // these messages.
  struct {
    // Some numbers would look valid if cut down before the range check: 4294967296 is 2^32 and
    // would become 0, 4294967538 would become 242, a valid header, and 265 would become command 9
    // in eight bits.
    char const* form;
    // The message without its prefix, which error() adds; it has to match in full.
    char const* error;
  } const cases[] = {
      {"(midi::set-global-callback)", "too few arguments specified"},
      {"(midi::set-global-callback f :level)", ":level should occur pairwise"},
      {"(midi::set-global-callback f 3)", "3 is not a valid keyword"},
      {"(midi::set-global-callback f :id 5)", "id must be a symbol or nil."},
      {"(midi::set-global-callback f :level 'x)", "level must be an integer."},
      {"(midi::set-global-callback f :level 1.5)", "level must be an integer."},
      {"(midi::set-global-callback 7)", "arg(1) 7 isn't qo_closure_t"},
      {"(midi::set-device-callback 0 12)", "arg(2) 12 isn't qo_closure_t"},
      {"(midi::set-device-callback 64 f :foo 1)", "out of device-ID 64"},
      {"(midi::set-device-callback 'a f)", "arg(1) a isn't integer"},
      {"(midi::set-device-callback 5 f)", "device 5 wasn't registered"},
      {"(midi::set-device-callback 0 f :foo 1)", ":foo is not a valid keyword"},
      {"(midi::set-chmsg-callback/0 64 f :foo 1)", ":foo is not a valid keyword"},
      {"(midi::set-chmsg-callback/0 4294967296 f)", "out of device-ID 4294967296"},
      {"(midi::set-chmsg-callback/1 64 0 f :foo 1)", ":foo is not a valid keyword"},
      {"(midi::set-chmsg-callback/1 0 16 f)", "out of MIDI channel 16"},
      {"(midi::set-chmsg-callback/1 0 4294967296 f)", "out of MIDI channel 4294967296"},
      {"(midi::set-chmsg-callback/1 64 'c f)", "out of device-ID 64"},
      {"(midi::set-chmsg-callback/1 0 'c f)", "arg(2) c isn't integer"},
      {"(midi::set-chmsg-callback/2 0 0 7 f)", "Illegal command 7"},
      {"(midi::set-chmsg-callback/2 64 16 'x f)", "arg(3) x isn't integer"},
      {"(midi::set-chmsg-callback/2 5 16 7 f)", "device 5 wasn't registered"},
      {"(midi::set-chmsg-callback/4 0 0 12 1 1 f)", "Illegal command 12"},
      {"(midi::set-chmsg-callback/4 0 0 13 1 1 f)", "Illegal command 13"},
      {"(midi::set-chmsg-callback/4 0 0 9 1 128 f)", "out of value 128"},
      {"(midi::set-chmsg-callback/3 0 0 9 128 f)", "out of value 128"},
      {"(midi::set-chmsg-callback/3 0 0 9 -1 f)", "out of value -1"},
      {"(midi::set-chmsg-callback/3 0 0 265 1 f)", "Illegal command 265"},
      {"(midi::set-chmsg-callback/3 0 0 9 60 12)", "arg(5) 12 isn't qo_closure_t"},
      {"(midi::set-sysmsg-callback/1 0 249 f)", "invalid system message header F9"},
      {"(midi::set-sysmsg-callback/1 0 4294967538 f)", "invalid system message header 1000000F2"},
      {"(midi::set-sysmsg-callback/3 0 243 1 1 f)", "system message F3 does not have a pair of data value"},
      {"(midi::set-sysmsg-callback/2 0 248 1 f)", "system message F8 does not have a data value"},
      {"(midi::set-sysmsg-callback/3 0 248 1 1 f)", "system message F8 does not have a data value"},
      {"(midi::set-sysmsg-callback/2 0 247 1 f)", "invalid system message header F7"},
      {"(midi::set-sysmsg-callback/2 0 242 128 f)", "out of value 128"},
      {"(midi::set-sysmsg-callback/0 0 f 1)", "1 is not a valid keyword"},
      {"(midi::set-sysex-callback)", "too few arguments specified"},
      {"(midi::set-sysex-callback 64)", "out of device-ID 64"},
      {"(midi::set-sysex-callback 0 '(240))", "too few arguments specified"},
      {"(midi::set-sysex-callback 0 '() f)", "arg(2) nil isn't list"},
      {"(midi::set-sysex-callback 0 '(240 . 1) f)", "arg(2) (240 . 1) isn't list"},
      {"(midi::set-sysex-callback 0 circular f)", "circular list"},
      {"(midi::set-sysex-callback 0 (list 240 'a) f)", "a is not a integer"},
      {"(midi::set-sysex-callback 0 (list 240 'a) 5)", "arg(3) 5 isn't qo_closure_t"},
      {"(midi::set-sysex-callback 0 long f)", "sysex pattern too long (32 bytes, 31 at most)"},
      {"(midi::set-sysex-global-callback 5 f)", "arg(1) 5 isn't list"},
      {"(midi::set-sysex-global-callback long f :id 3)", "id must be a symbol or nil."},
      {"(midi::set-sysex-global-callback long f)", "sysex pattern too long (32 bytes, 31 at most)"},
      {"(midi::clear-callbacks :level 'x)", "level must be an integer."},
      {"(midi::clear-callbacks 1)", "1 is not a valid keyword"},
      {"(midi::clear-callbacks :id 3)", "id must be a symbol or nil."},
      {"(midi::clear-callbacks :id)", ":id should occur pairwise"},
  };
  for (auto const& c : cases) EXPECT_EQ(outcome(c.form), error(c.error)) << c.form;
  EXPECT_TRUE(valid_callback_infos.empty());
  // A setter that looked up its keyed slot before finishing its checks could leave an empty entry
  // behind. The registry wouldn't show that, but this count does.
  EXPECT_EQ(keyed_entries(), entries);
  // One byte less fits; command 12 has a level-3 slot.
  EXPECT_EQ(outcome("(progn (midi::set-sysex-global-callback (cdr long) f)"
                    " (midi::set-chmsg-callback/3 0 0 12 1 f) (midi::clear-callbacks))"),
            value("2"));
}

TEST_F(Callbacks, ClearingCountsTheRecordsItEmpties) {
  boot_with_device_0();
  // Every row ends with a call that leaves no record set, so the next row counts from zero. The
  // order matters too: the row that unregisters device 0 comes after all rows that need the
  // device, and only the row with the dispatching and routing built-ins follows it.
  struct {
    char const* form;
    // In the first row the levels are -1, 0, 5 and 9, and clearing with level 5 takes two records,
    // so the level isn't matched for equality. In the second, :id nil takes only the record
    // without an ID. Setting a slot twice counts once, and a refused call adds nothing.
    // Re-registering the device keeps all three records, while unregistering it drops its two and
    // leaves the global one.
    char const* result;
  } const cases[] = {
      {"(progn (midi::set-global-callback f :level -1) (midi::set-chmsg-global-callback f)"
       " (midi::set-sysmsg-global-callback f :level 5) (midi::set-device-callback 0 f :level 9)"
       " (list (midi::clear-callbacks :level 5) (midi::clear-callbacks) (midi::clear-callbacks)))",
       "(2 2 0)"},
      {"(progn (midi::set-global-callback f :level 2 :id 'drums :level 5)"
       " (midi::set-chmsg-global-callback f :id 'drums :level 1) (midi::set-sysmsg-global-callback f)"
       " (list (midi::clear-callbacks :id 'drums :level 2) (midi::clear-callbacks :id nil)"
       " (midi::clear-callbacks)))",
       "(1 1 1)"},
      {"(progn (midi::set-chmsg-callback/0 0 f) (midi::set-chmsg-callback/0 0 g) (midi::clear-callbacks))",
       "1"},
      {"(progn (midi::set-chmsg-callback/0 0 f) (protect (midi::set-chmsg-callback/1 0 16 f))"
       " (midi::clear-callbacks))",
       "1"},
      {"(progn (midi::set-device-callback 0 f) (midi::set-chmsg-callback/0 0 f)"
       " (midi::set-global-callback f) (midi::reregister-device 0 nil) (midi::clear-callbacks))",
       "3"},
      {"(progn (midi::set-device-callback 0 f) (midi::set-chmsg-callback/0 0 f)"
       " (midi::set-global-callback f) (midi::unregister-device 0) (midi::clear-callbacks))",
       "1"},
      {"(list (midi::terminate-dispatching 1) (midi::continue-dispatching) (midi::terminate-routing)"
       " (midi::continue-routing 2))",
       "(nil nil nil nil)"},
  };
  for (auto const& c : cases) EXPECT_EQ(outcome(c.form), value(c.result)) << c.form;
}

// A cleared keyed entry stays and can be set again.
TEST_F(Callbacks, AClearedKeyedEntryCanBeSetAgain) {
  boot_with_device_0();
  // The third answer is nil although the entry exists, because clearing took the closure out of
  // it. The fourth shows that g then went into the slot and was found there.
  EXPECT_EQ(outcome("(list (midi::set-sysmsg-callback/3 0 242 1 2 f) (midi::clear-callbacks)"
                    " (midi::set-sysmsg-callback/3 0 242 1 2 g) (eq? (midi::set-sysmsg-callback/3 0 242 1 2 nil) g))"),
            value("(nil 1 nil #t)"));
  // Four setter calls and one clearing leave a single entry, so the key was reused rather than
  // added again, and the final nil didn't erase it.
  EXPECT_EQ(get_device_info(0)->sysmsg_callback_2_3_map.size(), 1u);
  // The key is F2 00 01 02, the form with two data bytes.
  EXPECT_TRUE(get_device_info(0)->sysmsg_callback_2_3_map.count(mk_sysmsg_key(0xF2, 1, 2)));
}

}  // namespace
