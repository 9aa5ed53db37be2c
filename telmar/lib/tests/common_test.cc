/*
 * Tests the shared helpers of the application: timers, task messages, saving and restoring widget
 * flags, running a named procedure over a widget tree, the log, the busy cursor and the exit
 * guard. Callbacks report through the globals calls and ran, which a test clears before use. Much
 * of what is tested is itself state of the whole process, such as the message target and the
 * object list, so tests put the target back to null and expect the list to be empty when they
 * start.
 */
#include "telmar/KAV-common.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/toolkit.h"
#include "support_env.h"
#include "telmar/KAV-logger.h"
#include "telmar/KAV-sysdep.h"
#include "toolkit_test_support.h"

namespace {

std::vector<int> calls;

// The pointer carries a plain number and is never followed.
void record(void* arg) { calls.push_back(static_cast<int>(reinterpret_cast<long>(arg))); }
void record_plain() { calls.push_back(0); }

// Timers are set in the order 30, 10, 0 and must fire in the reverse order. Each pending timer
// counts as one object in the application's list, so the list's size shows when it is gone.
TEST(Common, TimersFireOnceFromTheLoopInIntervalOrderAndFreeThemselves) {
  calls.clear();
  set_timer(record, reinterpret_cast<void*>(2L), 30);
  set_timer(record, reinterpret_cast<void*>(1L), 10);
  set_timer(record_plain, 0);
  EXPECT_TRUE(calls.empty());  // never during set_timer
  EXPECT_EQ(WSGIappObjectList()->size(), 3u);
  toolkit_test::clock().advance(1);  // the toolkit's shortest interval
  EXPECT_EQ(calls, std::vector<int>{0});
  // Brings the clock to 10 in all, exactly when the second timer is due.
  toolkit_test::clock().advance(9);
  EXPECT_EQ(calls, (std::vector<int>{0, 1}));
  EXPECT_EQ(WSGIappObjectList()->size(), 1u);  // fired timers are gone
  toolkit_test::clock().advance(100);
  EXPECT_EQ(calls, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(WSGIappObjectList()->size(), 0u);
}

// Data of a timer that counts how often it is freed.
struct Counted {
  static int freed;
  ~Counted() { ++freed; }
};
int Counted::freed = 0;

// The callback owns its argument once the timer has fired, so it must delete it.
void take(void* arg) {
  calls.push_back(-1);
  delete static_cast<Counted*>(arg);
}

// The data given to a timer is freed once: by the callback when the timer fires, by the timer
// when it is deleted before (leak-checked in the sanitizer build).
TEST(Common, ATimerFreesItsDataOnceWhetherItFiresOrIsDeletedFirst) {
  for (const bool fires : {true, false}) {
    SCOPED_TRACE(fires ? "fires" : "deleted first");
    calls.clear();
    Counted::freed = 0;
    set_timer(take, new Counted, 10);
    ASSERT_EQ(WSGIappObjectList()->size(), 1u);
    if (fires)
      toolkit_test::clock().advance(10);
    else
      WSGFdestroyWindow(WSGIappObjectList()->getTopLevel().front());
    // The list held exactly one object just before, so the one taken from its front was the timer.
    toolkit_test::run_until_idle();
    EXPECT_EQ(calls, fires ? std::vector<int>{-1} : std::vector<int>{});
    EXPECT_EQ(Counted::freed, 1);
    EXPECT_EQ(WSGIappObjectList()->size(), 0u);
  }
}

// A datagram socket bound in a fresh folder, as another program listens for task messages.
class Receiver {
 public:
  // folder_ is declared before path_ because members are initialized in that order and path_ is
  // built from it.
  Receiver() : path_(folder_.file("tm.sock")) {
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // One byte less than the array is copied, so the zeroed last byte always ends the path.
    std::strncpy(addr.sun_path, path_.c_str(), sizeof addr.sun_path - 1);
    bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~Receiver() { close(fd_); }
  const char* path() const { return path_.c_str(); }
  bool bound() const { return bound_; }
  // The next datagram waiting; empty when none is.
  std::string take() {
    char buf[4096];
    // Does not wait: with nothing queued recv answers -1, which becomes an empty string. Being a
    // datagram socket, it gives one whole message per call.
    const ssize_t n = recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
  }

 private:
  TempFolder folder_;
  std::string path_;
  int fd_;
  bool bound_;
};

// The answer is 1 only when a datagram was sent; writing to the label and having no target both
// give 0.
TEST(Common, TaskMessagesGoToTheLabelOrAsOneDatagram) {
  taskmessage_setdisplay(nullptr);
  EXPECT_EQ(taskmessage(0, "%s", "x"), 0);  // no target

  WSCform form(nullptr, "f");
  auto* label = new WSCvlabel(&form, "l");
  taskmessage_setdisplay(label);
  EXPECT_EQ(taskmessage(0, "%d%%", 5), 0);
  EXPECT_EQ(label->getPropertyV("labelString").getString(), "5%");
  const std::string long_text(2000, 'a');
  taskmessage(0, "%s", long_text.c_str());
  // Text for the label is cut to 1023 characters.
  EXPECT_EQ(label->getPropertyV("labelString").getString(), long_text.substr(0, 1023));

  Receiver receiver;
  ASSERT_TRUE(receiver.bound());
  taskmessage_setdisplay_anotherwindow(receiver.path());
  EXPECT_EQ(taskmessage(0, "y"), 0);  // the label holds precedence
  EXPECT_EQ(receiver.take(), "");
  delete label;  // a deleted label is no target: the datagram goes out
  EXPECT_EQ(taskmessage(0, "x"), 1);
  // After four fixed bytes comes the little-endian word 2, the size of "x" with its closing zero.
  // The length 10 is passed because the string contains zero bytes.
  EXPECT_EQ(receiver.take(), std::string("\x47\x4D\x54\x4B\x02\x00\x00\x00x\x00", 10));

  taskmessage_setdisplay(nullptr);  // clears the other program too
  EXPECT_EQ(taskmessage(0, "x"), 0);
  EXPECT_EQ(receiver.take(), "");
}

TEST(Common, TaskMessageToAMissingSocketAnswersZero) {
  TempFolder folder;
  // 200 characters do not fit in the path field of a Unix socket address, so this fails for
  // another reason than the missing socket does.
  const std::string too_long(200, 'p');
  for (const std::string& path : {folder.file("none.sock"), too_long}) {
    taskmessage_setdisplay_anotherwindow(path.c_str());
    EXPECT_EQ(taskmessage(0, "x"), 0) << path;
  }
  taskmessage_setdisplay(nullptr);
}

TEST(Common, TaskMessageFromAnotherThreadWritesTheLabelUnderTheGuiLock) {
  WSCform form(nullptr, "f");
  auto* label = new WSCvlabel(&form, "l");
  taskmessage_setdisplay(label);
  std::thread worker([] { taskmessage(0, "from %s", "worker"); });
  // The main thread only waits here and runs no event loop before the check, so the worker's own
  // call must have written the label.
  worker.join();
  EXPECT_EQ(label->getPropertyV("labelString").getString(), "from worker");
  taskmessage_setdisplay(nullptr);
}

// A form with a child form holding two buttons, and an internal object.
struct FormTree {
  WSCform top{nullptr, "top"};
  WSCform* inner = new WSCform(&top, "inner");
  WSCvbtn* a = new WSCvbtn(inner, "a");
  WSCvbtn* b = new WSCvbtn(inner, "b");
  WSCvlabel* internal = new WSCvlabel(&top, "internal");
  FormTree() { internal->setInternalObject(true); }
};

TEST(Common, SensitivityIsSavedAndRestored) {
  FormTree t;
  t.b->setSensitive(false);
  setSensitive_recursive(&t.top, false);
  EXPECT_TRUE(t.top.getPropertyV("det").getBool());  // the widget itself is untouched
  EXPECT_TRUE(t.internal->getPropertyV("det").getBool());
  for (WSCbase* w : {static_cast<WSCbase*>(t.inner), static_cast<WSCbase*>(t.a)})
    EXPECT_FALSE(w->getPropertyV("det").getBool()) << w->getInstanceName();
  restoreSensitive_recursive(&t.top);
  EXPECT_TRUE(t.inner->getPropertyV("det").getBool());
  EXPECT_TRUE(t.a->getPropertyV("det").getBool());
  EXPECT_FALSE(t.b->getPropertyV("det").getBool());  // it was insensitive already

  setSensitive_recursive(&t.top, false);
  // The first call saves true for a and switches it off; the second saves that false. Had the
  // first save been kept, the restore below would bring back true.
  setSensitive_recursive(&t.top, true);  // a second save overwrites the first
  t.a->setSensitive(false);
  restoreSensitive_recursive(&t.top);
  EXPECT_FALSE(t.a->getPropertyV("det").getBool());
}

// The flag "vis" is a widget's own setting. Saving the effective visibility instead would record
// false for everything under the hidden top window, and b would not come back.
TEST(Common, VisibilityIsSavedAndRestoredByOwnFlag) {
  FormTree t;
  t.a->setVisible(false);
  setVisible_recursive(&t.top, false);  // the top window is hidden: children keep their flags
  EXPECT_FALSE(t.inner->getPropertyV("vis").getBool());
  EXPECT_TRUE(t.internal->getPropertyV("vis").getBool());
  restoreVisible_recursive(&t.top);
  EXPECT_TRUE(t.inner->getPropertyV("vis").getBool());
  EXPECT_FALSE(t.a->getPropertyV("vis").getBool());
  EXPECT_TRUE(t.b->getPropertyV("vis").getBool());
}

std::vector<std::string> ran;
WSCbase* to_delete = nullptr;

void note(WSCbase* w) { ran.push_back(w->getInstanceName()); }
void note_and_delete(WSCbase* w) {
  note(w);
  delete to_delete;
}

// The procedure is tied to no event, so it runs only when called by name.
void add(WSCbase* w, const char* name, WSCprocedureFunction f) {
  auto* p = new WSCprocedure(name, WSEV_NONE);
  p->setFunction(f, "f");
  w->addProcedure(p);
}

// The run starts at the top and goes from parent to child. The procedure on a deletes b, which is
// still to come, so b must be dropped from the run without being touched. The internal label is
// passed over although it has a "clean" procedure, and so is a's procedure with another name.
TEST(Common, ExecEpRunsOverTheTreeAsItWasAndSkipsTheDeleted) {
  FormTree t;
  ran.clear();
  for (WSCbase* w : std::vector<WSCbase*>{&t.top, t.inner, t.b, t.internal}) add(w, "clean", note);
  add(t.a, "clean", note_and_delete);
  add(t.a, "other", note);
  to_delete = t.b;
  exec_ep(&t.top, "clean");
  EXPECT_EQ(ran, (std::vector<std::string>{"top", "inner", "a"}));
}

TEST(Common, LoadwindowFindsNothing) { EXPECT_EQ(loadwindow("main"), nullptr); }

TEST(Common, LogIsOneLoggerInTheDataFolder) {
  TempFolder home;
  // Set before log() is called here, so that the data folder lies in the temporary home.
  ScopedEnv data("XDG_DATA_HOME", home.path().c_str());
  Logger* logger = log();
  ASSERT_NE(logger, nullptr);
  EXPECT_EQ(log(), logger);
  logger->general("%s", "hello");
  EXPECT_TRUE(file_exists(get_datadir() + "syslog"));
}

// Only the end of the outermost scope brings the old cursor back; the end of an inner one must
// change nothing.
TEST(Common, BusyScopesNestAndShowTheWaitCursor) {
  using platform::toolkit::Cursor;
  using platform::toolkit::cursor;
  EXPECT_FALSE(_Class_SysNowWorking_::is_sys_now_working());
  {
    _Class_SysNowWorking_ outer;
    EXPECT_EQ(cursor(), Cursor::wait);
    {
      _Class_SysNowWorking_ inner;
      EXPECT_TRUE(_Class_SysNowWorking_::is_sys_now_working());
    }
    EXPECT_TRUE(_Class_SysNowWorking_::is_sys_now_working());
    EXPECT_EQ(cursor(), Cursor::wait);
  }
  EXPECT_FALSE(_Class_SysNowWorking_::is_sys_now_working());
  EXPECT_EQ(cursor(), Cursor::arrow);
  platform::toolkit::set_cursor(Cursor::wait);  // the cursor in force before the scope comes back
  { _Class_SysNowWorking_ busy; }
  EXPECT_EQ(cursor(), Cursor::wait);
}

TEST(Common, ExitGuardCountsFromAnyThread) {
  EXPECT_TRUE(can_application_exit());
  disallow_application_exit();
  EXPECT_FALSE(can_application_exit());
  allow_application_exit();
  EXPECT_TRUE(can_application_exit());

  // Each thread raises the count 1000 times before lowering it as often, so it never falls below
  // zero. An update lost between threads would leave it off zero at the end.
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([] {
      for (int n = 0; n < 1000; ++n) disallow_application_exit();
      for (int n = 0; n < 1000; ++n) allow_application_exit();
    });
  for (std::thread& t : threads) t.join();
  EXPECT_TRUE(can_application_exit());
}

TEST(Common, ObjectHideIsRegisteredByName) {
  WSCdialog dialog(nullptr, "d");
  // Shown first, since a dialog that was never visible would pass the last check anyway.
  dialog.setVisible(true);
  auto* p = new WSCprocedure("hide", WSEV_NONE);
  // With only a name given, the function is looked up among those registered; true means it was
  // found.
  ASSERT_TRUE(p->setFunction("KAV_object_hide"));
  dialog.addProcedure(p);
  dialog.execProcedure("hide");
  EXPECT_FALSE(dialog.getPropertyV("vis").getBool());
}

}  // namespace
