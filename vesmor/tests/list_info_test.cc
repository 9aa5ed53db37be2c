// The listings: ports first, then the device programs of the link folder, numbered in handle
// order the first time a listing meets them; titles that cannot be parsed are skipped.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "loopback_host.h"
#include "platform/link_fake.h"
#include "platform/midi.h"
#include "test_host.h"
#include "vesmor/internals.h"

using namespace vesmor;

namespace {

using platform::link::testing::FakeDevice;

constexpr char kTelmar[] = "VESMORVIRTUALMIDIDEVICE:06telmar06telmar";

// A private link folder, the loopback backend with the ports a test asks for, and the table
// of device programs emptied afterwards. Numbers are never given out twice in a process, so
// tests count from the next one, `n_`.
class ListInfo : public vtest::Runtime {
 protected:
  void SetUp() override {
    Runtime::SetUp();
    std::string templ = (std::filesystem::temp_directory_path() / "vesmor-vdev-XXXXXX").string();
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    link_dir_ = templ;
    vesmor::set_vdev_dir(link_dir_.c_str());
    n_ = vdev_next_number;
  }
  void TearDown() override {
    Runtime::TearDown();
    vdev_map.clear();
    _cur_vdev_hwnds.clear();
    vesmor::set_vdev_dir(nullptr);
    platform::midi::reset();
    std::filesystem::remove_all(link_dir_);
  }

  void boot_with(char const* midi) {
    ASSERT_TRUE(platform::midi::choose(midi).ok());
    boot();
  }
  std::unique_ptr<FakeDevice> start(std::uint64_t handle, std::string const& title) {
    auto dev = std::make_unique<FakeDevice>(link_dir_, handle, title);
    EXPECT_TRUE(dev->ok()) << dev->error();
    return dev;
  }
  // The two listings, shown as the script sees them.
  std::string lists() {
    return outcome("(midi::list-win-indevs)").substr(prefix.size()) + " " +
           outcome("(midi::list-win-outdevs)").substr(prefix.size());
  }
  std::string number(int offset) const { return std::to_string(n_ + offset); }

  static constexpr std::string_view prefix = "on_success_interpreting: ";
  std::string link_dir_;
  int n_ = 0;
};

TEST_F(ListInfo, NothingToListIsNilAndArgumentsAreRefused) {
  boot_with("loopback");
  EXPECT_EQ(lists(), "nil nil");
  EXPECT_EQ(outcome("(midi::list-win-indevs 1)"), "on_error: too many arguments specified");
  EXPECT_EQ(outcome("(midi::list-win-outdevs nil)"), "on_error: too many arguments specified");
}

TEST_F(ListInfo, DeviceProgramsFollowThePortsWithOneNumberForBothSides) {
  boot_with("loopback:in=1,out=2");
  auto f = start(5, kTelmar);
  EXPECT_EQ(lists(), "((\"loopback in 0\" . 0) (\"telmar\" . " + number(0) +
                         ")) ((\"loopback out 0\" . 0) (\"loopback out 1\" . 1) (\"telmar\" . " +
                         number(0) + "))");
  EXPECT_EQ(fetch_vdev_hwnd(n_), 5u);

  // The first name is the program's input side (an output of ours), the second its output side.
  f->server().set_title("VESMORVIRTUALMIDIDEVICE:06telmar03out");
  EXPECT_EQ(lists(), "((\"loopback in 0\" . 0) (\"out\" . " + number(0) +
                         ")) ((\"loopback out 0\" . 0) (\"loopback out 1\" . 1) (\"telmar\" . " +
                         number(0) + "))");
}

TEST_F(ListInfo, NumbersFollowHandleOrderAndAreNeverGivenTwice) {
  boot_with("loopback");
  auto seven = start(7, "VESMORVIRTUALMIDIDEVICE:05seven05seven");
  auto three = start(3, "VESMORVIRTUALMIDIDEVICE:05three05three");
  EXPECT_EQ(lists(), "((\"three\" . " + number(0) + ") (\"seven\" . " + number(1) + ")) ((\"three\" . " +
                         number(0) + ") (\"seven\" . " + number(1) + "))");

  // A program that a listing missed is forgotten: its number opens nothing any more (it is
  // taken for a port index), and when it comes back it gets a new one.
  three.reset();
  EXPECT_EQ(lists(), "((\"seven\" . " + number(1) + ")) ((\"seven\" . " + number(1) + "))");
  EXPECT_EQ(fetch_vdev_hwnd(n_), std::nullopt);
  three = start(3, "VESMORVIRTUALMIDIDEVICE:05three05three");
  EXPECT_EQ(outcome("(midi::list-win-indevs)"), "on_success_interpreting: ((\"three\" . " +
                                                    number(2) + ") (\"seven\" . " + number(1) + "))");
  EXPECT_EQ(fetch_vdev_hwnd(n_ + 2), 3u);
  EXPECT_EQ(fetch_vdev_hwnd(n_ + 1), 7u);
  EXPECT_EQ(fetch_vdev_hwnd(0), std::nullopt);
  EXPECT_EQ(fetch_vdev_hwnd(n_ + 3), std::nullopt);
}

TEST_F(ListInfo, TitlesSplitIntoTwoNamesOrAreRefused) {
  using namespace std::string_literals;
  struct Case {
    std::string title;
    bool ok;
    std::string outname;  // the first name
    std::string inname;   // the second
  };
  const std::string p = "VESMORVIRTUALMIDIDEVICE:";
  const Case cases[] = {
      {p + "06telmar06telmar", true, "telmar", "telmar"},
      {p + "0000", true, "", ""},
      {p + "03abc02dexyz", true, "abc", "de"},  // bytes after the second name are ignored
      {p + "03a\0b01c"s, true, "a", "c"},       // a name ends at a zero byte
      {p + "99" + std::string(99, 'x') + "00", true, std::string(99, 'x'), ""},
      {p + "9x", false, "", ""},
      {p + "07telmar", false, "", ""},
      {p + "06telmar99ab", false, "", ""},
      {p + "06telmar", false, "", ""},
      {p + "06telmar0", false, "", ""},
      {p + " 6telmar06telmar", false, "", ""},
      {p + "-1a01b", false, "", ""},
      {p + "\xB0\xB6telmar06telmar", false, "", ""},
      {p, false, "", ""},
      {"", false, "", ""},
      {"VESMORVIRTUALMIDIDEVICE;06telmar06telmar", false, "", ""},
      {"vesmorvirtualmididevice:06telmar06telmar", false, "", ""},
  };
  for (Case const& c : cases) {
    std::string in = "kept", out = "kept";
    EXPECT_EQ(_split_vdevname(c.title, in, out), c.ok) << c.title;
    EXPECT_EQ(out, c.ok ? c.outname : "kept") << c.title;
    EXPECT_EQ(in, c.ok ? c.inname : "kept") << c.title;
  }
}

// Programs with titles that cannot be parsed are left out of both lists, and one whose title
// goes bad is dropped like a program that ended.
TEST_F(ListInfo, MalformedTitlesAreSkipped) {
  boot_with("loopback");
  auto a = start(1, "VESMORVIRTUALMIDIDEVICE:9x");
  auto b = start(2, "VESMORVIRTUALMIDIDEVICE:07telmar");
  auto c = start(3, "VESMORVIRTUALMIDIDEVICE:06telmar99ab");
  auto d = start(4, "VESMORVIRTUALMIDIDEVICE:0000");
  auto e = start(5, "some other program");
  auto g = start(6, std::string(1023, '9'));
  vesmor::verbose_mode(true);
  EXPECT_EQ(lists(), "((\"\" . " + number(0) + ")) ((\"\" . " + number(0) + "))");
  std::vector<std::string> const texts = app_->untraced();
  for (char const* skipped : {"device program 1 skipped: malformed title\n",
                              "device program 6 skipped: malformed title\n"})
    EXPECT_NE(std::find(texts.begin(), texts.end(), skipped), texts.end()) << skipped;
  vesmor::verbose_mode(false);
  d->server().set_title("VESMORVIRTUALMIDIDEVICE:00");
  EXPECT_EQ(lists(), "nil nil");
  d->server().set_title("VESMORVIRTUALMIDIDEVICE:0000");
  EXPECT_EQ(lists(), "((\"\" . " + number(1) + ")) ((\"\" . " + number(1) + "))");
}

// A socket file left by a program that died, a program that stays silent and one that went
// away without a word: listings skip them and go on.
TEST_F(ListInfo, DeadSilentAndVanishedProgramsAreSkipped) {
  boot_with("loopback");
  auto silent = start(3, kTelmar);
  silent->server().set_title_answers(false);
  auto gone = start(4, kTelmar);
  auto kept = start(5, "VESMORVIRTUALMIDIDEVICE:04kept04kept");
  const std::string dead = link_dir_ + "/vdev-2.sock";
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, dead.c_str());
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr const*>(&addr), sizeof addr), 0);
  close(fd);  // the file stays, nobody listens
  EXPECT_EQ(outcome("(midi::list-win-outdevs)"), "on_success_interpreting: ((\"telmar\" . " +
                                                     number(0) + ") (\"kept\" . " + number(1) + "))");
  gone.reset();
  EXPECT_EQ(outcome("(midi::list-win-outdevs)"),
            "on_success_interpreting: ((\"kept\" . " + number(1) + "))");
}

// A program that answers late, as on a loaded machine, is listed under its number; one that
// runs but gives no title keeps its number under its last names; only one that is gone loses it.
TEST_F(ListInfo, ARunningProgramKeepsItsNumber) {
  boot_with("loopback");
  auto prompt = start(3, kTelmar);
  auto late = start(4, "VESMORVIRTUALMIDIDEVICE:04late04late");
  const std::string both = "((\"telmar\" . " + number(0) + ") (\"late\" . " + number(1) + "))";
  EXPECT_EQ(lists(), both + " " + both);

  late->server().set_reading(false);  // its title comes 300 ms after the query
  std::thread waker([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    late->server().set_reading(true);
  });
  EXPECT_EQ(outcome("(midi::list-win-outdevs)"), "on_success_interpreting: " + both);
  waker.join();
  EXPECT_EQ(fetch_vdev_hwnd(n_ + 1), 4u);

  prompt->server().set_title_answers(false);
  prompt->server().set_title("VESMORVIRTUALMIDIDEVICE:03new03new");
  EXPECT_EQ(outcome("(midi::list-win-indevs)"), "on_success_interpreting: " + both);
  EXPECT_EQ(fetch_vdev_hwnd(n_), 3u);
  prompt->server().set_title_answers(true);
  EXPECT_EQ(
      outcome("(midi::list-win-indevs)"),
      "on_success_interpreting: ((\"new\" . " + number(0) + ") (\"late\" . " + number(1) + "))");

  prompt.reset();
  EXPECT_EQ(outcome("(midi::list-win-indevs)"),
            "on_success_interpreting: ((\"late\" . " + number(1) + "))");
  EXPECT_EQ(fetch_vdev_hwnd(n_), std::nullopt);
}

// The link's lines join the verbose trace: here its refusal of a folder others may write to.
TEST_F(ListInfo, LinkLinesAreVerboseTraces) {
  boot_with("loopback");
  std::filesystem::permissions(link_dir_, std::filesystem::perms::others_write,
                               std::filesystem::perm_options::add);
  vesmor::verbose_mode(true);
  EXPECT_EQ(outcome("(midi::list-win-outdevs)"), "on_success_interpreting: nil");
  vesmor::verbose_mode(false);
  const std::string line = "link folder " + link_dir_ + " refused: it is writable by others\n";
  const std::vector<std::string> texts = app_->untraced();
  EXPECT_NE(std::find(texts.begin(), texts.end(), line), texts.end());
}

// The calls of (stamp), by the steady clock; taken and read under the execution lock.
std::vector<platform::sys::TimePoint> stamps;
qo_element_t stamp(int, qo_element_t*, QoEvaluatorBase*, bool) {
  stamps.push_back(platform::sys::now());
  return qo_element_t();
}

// The longest time from `begin` or a stamp to the next stamp, up to the first stamp after `end`.
platform::sys::Duration longest_gap(platform::sys::TimePoint begin, platform::sys::TimePoint end) {
  vesmor::exec_lock();
  platform::sys::Duration longest{};
  platform::sys::TimePoint last = begin;
  for (platform::sys::TimePoint t : stamps)
    if (t > begin) {
      longest = std::max(longest, t - last);
      if (t >= end) break;
      last = t;
    }
  vesmor::exec_unlock();
  return longest;
}

bool stamped_after(platform::sys::TimePoint t) {
  vesmor::exec_lock();
  const bool after = !stamps.empty() && stamps.back() > t;
  vesmor::exec_unlock();
  return after;
}

// While a listing waits for a program that took its question and stays silent, the host's hold
// on the execution lock is let go: a timer of 5 ms goes on being called throughout.
TEST_F(ListInfo, TimersRunWhileAListingWaitsForASilentProgram) {
  app_->on_register = [](QoEvaluatorBase* ev) { ev->set_builtin_function("stamp", stamp); };
  boot_with("loopback");
  auto silent = start(3, kTelmar);
  silent->server().set_title_answers(false);
  auto kept = start(5, "VESMORVIRTUALMIDIDEVICE:04kept04kept");
  vesmor::exec_lock();
  stamps.clear();
  vesmor::exec_unlock();
  ASSERT_EQ(outcome("(midi::set-timer-callback 0.005 (lambda (s) (stamp)))"),
            "on_success_interpreting: nil");
  const platform::sys::TimePoint set = platform::sys::now();
  ASSERT_TRUE(vtest::eventually([&] { return stamped_after(set); }));

  const platform::sys::TimePoint begin = platform::sys::now();
  EXPECT_EQ(outcome("(midi::list-win-outdevs)"),
            "on_success_interpreting: ((\"kept\" . " + number(0) + "))");
  const platform::sys::TimePoint end = platform::sys::now();
  ASSERT_TRUE(vtest::eventually([&] { return stamped_after(end); }));
  EXPECT_EQ(outcome("(midi::clear-callbacks)"), "on_success_interpreting: 1");
  ASSERT_GE(end - begin, platform::link::listing_budget) << "the listing waited for the silent one";
  const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(longest_gap(begin, end));
  EXPECT_LT(gap, std::chrono::seconds(1)) << "longest gap " << gap.count() << " ms";
}

// A timer callback that fails while a listing waits reports its own calls alone, not those of
// the script that lists.
TEST_F(ListInfo, ACallbackThatFailsDuringAListingReportsItsOwnCalls) {
  boot_with("loopback");
  auto silent = start(3, kTelmar);
  silent->server().set_title_answers(false);
  ASSERT_EQ(outcome("(midi::set-timer-callback 0.005 (lambda (s) (car s)))"),
            "on_success_interpreting: nil");
  ASSERT_TRUE(vtest::eventually([&] { return app_->hooks().size() > 1; }));
  vesmor::exec_lock();
  const std::list<std::string> alone = app_->last_condition;
  vesmor::exec_unlock();
  // The timer is cleared as soon as the listing is over, so the last failure came during it.
  app_->clear();
  EXPECT_TRUE(vesmor::interpret(read("(progn (midi::list-win-outdevs) (midi::clear-callbacks))")));
  EXPECT_GT(app_->hooks().size(), 1u);
  vesmor::exec_lock();
  const std::list<std::string> during = app_->last_condition;
  vesmor::exec_unlock();
  EXPECT_EQ(during, alone);
}

// A listing run by a callback, on the timer thread or a device's input worker, keeps the
// execution lock while it waits: whoever took it next might wait for that thread or end the
// evaluator its callback runs in, as shutting down does here once the listing is over.
TEST_F(ListInfo, AListingInACallbackKeepsTheLock) {
  char const* const starts[] = {
      "(midi::set-timer-callback 0.001 (lambda (s) (midi::list-win-indevs)))",
      "(progn (midi::register-device 0 nil) (midi::open 0)"
      " (midi::set-chmsg-callback/0 0 (lambda (d c m a b) (midi::list-win-indevs)))"
      " (midi::raise-chmsg 0 0 9 60 100))",
  };
  for (char const* form : starts) {
    SCOPED_TRACE(form);
    app_ = std::make_unique<vtest::RecordingApp>();  // shutting down lets the last one go
    boot_with("loopback:in=1,out=1");
    auto silent = start(3, kTelmar);
    silent->server().set_title_answers(false);
    EXPECT_TRUE(vesmor::interpret(read(form)));
    ASSERT_TRUE(silent->wait_frame(platform::link::kTitleQuery));
    const bool taken = sm_thread::exec_mutex().try_lock();
    if (taken) sm_thread::exec_mutex().unlock();
    EXPECT_FALSE(taken);
    vesmor::shutdown();
    platform::midi::reset();
  }
}

// The runtime ended from another thread while the host's listing waits for a silent program,
// its lock let go: the end waits until that evaluation has taken the lock back and finished (its
// last step stamps), and nothing is freed under it. A second listing, started while the end
// waits, keeps the lock. Deleting the application object ends the runtime from a deeper hold
// on the lock.
TEST_F(ListInfo, EndingFromAnotherThreadWaitsForAListingThatLetTheLockGo) {
  struct Case {
    char const* form;
    bool delete_app;  // else vesmor::shutdown()
  };
  const Case cases[] = {
      {"(progn (midi::list-win-outdevs) (stamp))", false},
      {"(progn (midi::list-win-indevs) (midi::list-win-outdevs) (stamp))", true},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.form);
    app_ = std::make_unique<vtest::RecordingApp>();
    app_->on_register = [](QoEvaluatorBase* ev) { ev->set_builtin_function("stamp", stamp); };
    boot_with("loopback");
    auto silent = start(3, kTelmar);
    silent->server().set_title_answers(false);
    vesmor::exec_lock();
    stamps.clear();
    vesmor::exec_unlock();
    bool evaluated = false;
    std::thread host([&] { evaluated = vesmor::interpret(read(c.form)); });
    EXPECT_TRUE(silent->wait_frame(platform::link::kTitleQuery));
    if (c.delete_app)
      app_.reset();
    else
      vesmor::shutdown();
    vesmor::exec_lock();
    EXPECT_EQ(stamps.size(), 1u) << "the runtime ended under an evaluation in progress";
    stamps.clear();
    vesmor::exec_unlock();
    host.join();
    EXPECT_TRUE(evaluated);
    EXPECT_EQ(vesmor::get_evaluator(), nullptr);
    EXPECT_FALSE(vesmor::interpret(qo_element_t().integer(1)));
    qo_element_t value;
    EXPECT_FALSE(vesmor::_funcall(nullptr, 0, &value));
    platform::midi::reset();
  }
}

// More programs than the link asks at once, started in no order.
TEST_F(ListInfo, ManyProgramsAreNumberedInHandleOrder) {
  boot_with("loopback");
  std::vector<std::uint64_t> handles;
  for (std::uint64_t h = 1; h <= 70; ++h) handles.push_back(h * 1000);
  std::shuffle(handles.begin(), handles.end(), std::mt19937(7));
  std::vector<std::unique_ptr<FakeDevice>> devices;
  for (std::uint64_t h : handles) devices.push_back(start(h, kTelmar));
  std::string expected;
  for (int i = 0; i < 70; ++i) expected += (i ? " (\"telmar\" . " : "(\"telmar\" . ") + number(i) + ")";
  EXPECT_EQ(outcome("(midi::list-win-indevs)"), "on_success_interpreting: (" + expected + ")");
  for (int i = 0; i < 70; ++i) EXPECT_EQ(fetch_vdev_hwnd(n_ + i), 1000u * (i + 1));
}

}  // namespace
