// The listings: ports first, then the device programs of the link folder, numbered in handle
// order the first time a listing meets them; titles that cannot be parsed are skipped.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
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

// A socket and a title left by a program that died, a program that hangs (it reads nothing)
// and one that went away without a word: the hung one is listed as quickly as any, the others
// are skipped.
TEST_F(ListInfo, HungProgramsAreListedAndEndedOnesSkipped) {
  boot_with("loopback");
  auto hung = start(3, kTelmar);
  hung->server().set_reading(false);
  auto gone = start(4, kTelmar);
  auto kept = start(5, "VESMORVIRTUALMIDIDEVICE:04kept04kept");
  const std::string dead = link_dir_ + "/vdev-2";
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, (dead + ".sock").c_str());
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr const*>(&addr), sizeof addr), 0);
  close(fd);  // the file stays, nobody listens
  std::ofstream(dead + ".title") << kTelmar;  // and nobody holds its title
  EXPECT_EQ(outcome("(midi::list-win-outdevs)"),
            "on_success_interpreting: ((\"telmar\" . " + number(0) + ") (\"telmar\" . " + number(1) +
                ") (\"kept\" . " + number(2) + "))");
  gone.reset();
  EXPECT_EQ(outcome("(midi::list-win-outdevs)"), "on_success_interpreting: ((\"telmar\" . " +
                                                     number(0) + ") (\"kept\" . " + number(2) + "))");
  EXPECT_TRUE(hung->frames().empty()) << "a listing asks no program anything";
}

// A program keeps its number while it runs, under the names it publishes now, whether the
// script or a timer lists; only one that is gone loses it.
TEST_F(ListInfo, ARunningProgramKeepsItsNumber) {
  boot_with("loopback");
  auto first = start(3, kTelmar);
  auto second = start(4, "VESMORVIRTUALMIDIDEVICE:04late04late");
  const std::string both = "((\"telmar\" . " + number(0) + ") (\"late\" . " + number(1) + "))";
  EXPECT_EQ(lists(), both + " " + both);

  first->server().set_title("VESMORVIRTUALMIDIDEVICE:03new03new");
  const std::string renamed = "((\"new\" . " + number(0) + ") (\"late\" . " + number(1) + "))";
  EXPECT_EQ(outcome("(midi::list-win-indevs)"), "on_success_interpreting: " + renamed);

  // A timer lists every millisecond and counts the listings that differ from the script's,
  // while the script lists between its own steps.
  ASSERT_EQ(outcome("(progn (defvar expected (midi::list-win-indevs)) (defvar timer-lists 0)"
                    " (defvar differing 0) (midi::set-timer-callback 0.001 (lambda (s)"
                    " (if [(midi::list-win-indevs) !== expected] (setq differing [differing + 1]))"
                    " (setq timer-lists [timer-lists + 1]))))"),
            "on_success_interpreting: nil");
  for (int i = 0; i < 50; ++i)
    ASSERT_EQ(outcome("(midi::list-win-indevs)"), "on_success_interpreting: " + renamed);
  ASSERT_TRUE(vtest::eventually(
      [&] { return outcome("(if [timer-lists > 10] 'yes)") == "on_success_interpreting: yes"; }));
  EXPECT_EQ(outcome("(midi::clear-callbacks)"), "on_success_interpreting: 1");
  EXPECT_EQ(outcome("differing"), "on_success_interpreting: 0");
  EXPECT_EQ(fetch_vdev_hwnd(n_), 3u);

  first.reset();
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

// Two host threads that interpret forms on one runtime: each form that lists runs whole under
// the execution lock, so neither sees the other's values or locals, whatever the link folder
// holds.
TEST_F(ListInfo, HostThreadsThatListNeverInterleave) {
  boot_with("loopback");
  constexpr int rounds = 300;
  const char* const forms[] = {
      "(list 'a1 'a2 (progn (midi::list-win-indevs) 'amid) 'a3)",
      "(let ((x 'b1) (y 'b2)) (list x y (progn (midi::list-win-indevs) 'bmid) x y))",
  };
  const std::string expected[] = {"on_success_interpreting: (a1 a2 amid a3)",
                                  "on_success_interpreting: (b1 b2 bmid b1 b2)"};
  enum class Folder { empty, answering, hung };
  for (Folder folder : {Folder::empty, Folder::answering, Folder::hung}) {
    SCOPED_TRACE(static_cast<int>(folder));
    std::unique_ptr<FakeDevice> program;
    if (folder != Folder::empty) program = start(3, kTelmar);
    if (folder == Folder::hung) program->server().set_reading(false);
    app_->clear();
    std::vector<std::thread> hosts;
    for (const char* form : forms)
      hosts.emplace_back([form] {
        for (int i = 0; i < rounds; ++i) vesmor::interpret(read(form));
      });
    for (std::thread& t : hosts) t.join();
    const std::vector<std::string> hooks = app_->hooks();
    EXPECT_EQ(hooks.size(), 2u * rounds);
    for (const std::string& want : expected)
      EXPECT_EQ(std::count(hooks.begin(), hooks.end(), want), rounds) << want;
  }
}

// A form that lists sees no callback run inside it, beside a program that answers and one that
// hangs: a 1 ms timer that counts changes nothing between the form's own steps, and its count is
// not overwritten by the form.
TEST_F(ListInfo, AFormThatListsSeesNoTimerRunInsideIt) {
  boot_with("loopback");
  auto program = start(3, kTelmar);
  auto hung = start(4, kTelmar);
  hung->server().set_reading(false);
  ASSERT_EQ(outcome("(progn (defvar ticks 0) (defvar inside 0)"
                    " (midi::set-timer-callback 0.001 (lambda (s) (setq ticks [ticks + 1]))))"),
            "on_success_interpreting: nil");
  for (int i = 0; i < 100; ++i)
    ASSERT_EQ(outcome("(let ((before ticks))"
                      " (setq ticks [ticks + (length (midi::list-win-indevs)) - 2])"
                      " (if [ticks != before] (setq inside [inside + 1])) inside)"),
              "on_success_interpreting: 0");
  ASSERT_TRUE(vtest::eventually([&] {
    return outcome("(if [ticks > 0] 'yes)") == "on_success_interpreting: yes";
  }));
  EXPECT_EQ(outcome("(midi::clear-callbacks)"), "on_success_interpreting: 1");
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
