/*
 * Runs telmar's form on the toolkit's test clock and simulated input, and reads back what it
 * shows. A test calls start() first and finish() last; in between it moves the pointer over grid
 * cells and reads the monitor rows. Modal dialogs reach answer_modal, which works from file-wide
 * state that start() resets: the recorded boxes, the status to answer with and the hook. The
 * watchdog's hooks share separate state, a gate its waits block on.
 */
#include "telmar_test_support.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <utility>

#include "form.h"
#include "link.h"
#include "platform/link.h"
#include "platform/toolkit/color.h"
#include "platform/toolkit/dialog.h"
#include "platform/toolkit/grid.h"
#include "platform/toolkit/input.h"
#include "platform/toolkit/object.h"
#include "toolkit_test_support.h"
#include "watchdog.h"

namespace telmar_test {

namespace {

std::mutex gate;
std::condition_variable opened;
bool open = false;

void install_blocking_watchdog() {
  {
    std::lock_guard<std::mutex> held(gate);
    // A wake leaves the gate open, so without this the next test's watchdog waits would return at
    // once.
    open = false;
  }
  set_watchdog_hooks({[](long) {
                        std::unique_lock<std::mutex> held(gate);
                        // The predicate covers spurious wakeups and a wake that came before the
                        // wait.
                        opened.wait(held, [] { return open; });
                      },
                      [] { ADD_FAILURE() << "the watchdog aborted"; },
                      [] {
                        std::lock_guard<std::mutex> held(gate);
                        open = true;
                        opened.notify_all();
                      }});
}

std::vector<Box> shown_boxes;
long box_answer = 1;
std::function<void(WSCbaseDialog*)> dialog_hook;

bool is_message_box(const WSCbaseDialog* d) {
  // Searching backwards from position 0 makes this a prefix test.
  return std::string(d->getInstanceName()).rfind("msgdlg", 0) == 0;
}

void answer_modal(WSCbaseDialog* d) {
  // A dialog opened by a press: the user lets go of the button before clicking in the dialog.
  for (long button : {WS_MOUSE_BTN1, WS_MOUSE_BTN2, WS_MOUSE_BTN3})
    if (WSGIappMouse()->getMouseStatus() & button) toolkit_test::release(button);
  if (is_message_box(d)) {
    // Recorded before the answer is given. The text is taken from the box's last child, so the box
    // must have children.
    shown_boxes.push_back({d->getPropertyV("titleString").getString(),
                           d->getChildren().back()->getPropertyV("labelString").getString(),
                           d->getPropertyV("okString").getString()});
    toolkit_test::answer(d, box_answer);
  } else if (dialog_hook) {
    // With no hook set, the dialog is left unanswered here.
    dialog_hook(d);
  }
}

}  // namespace

// The live list, not a copy: a held reference sees later boxes, and start() empties it.
std::vector<Box>& boxes() { return shown_boxes; }
void set_box_answer(long status) { box_answer = status; }
void on_dialog(std::function<void(WSCbaseDialog*)> hook) { dialog_hook = std::move(hook); }

// The listener list takes ownership of the listener. The callback is captured by value because it
// is used long after this call returns.
void install_isolation(std::function<void()> after_reset) {
  ::testing::UnitTest::GetInstance()->listeners().Append(new toolkit_test::Isolation(
      [] {
        toolkit_test::Leftovers left = toolkit_test::model_leftovers();
        if (watchdog_running()) ++left.work;
        if (link_running()) ++left.work;
        return left;
      },
      [after_reset] {
        reset_telmar_state();
        toolkit_test::reset();
        if (after_reset) after_reset();
        // Comes last, so these hooks are the ones in place when the test begins.
        install_blocking_watchdog();
      }));
}

void start() {
  shown_boxes.clear();
  box_answer = 1;
  dialog_hook = nullptr;
  // Set before the form exists, so a dialog shown during initialization is answered too.
  toolkit_test::on_modal(answer_modal);
  _create_win_mainwin();
  WSGIappObjectList()->execInitialize();
  toolkit_test::run_until_idle();
}

void finish() {
  stop_link();
  dialog_hook = nullptr;
  toolkit_test::on_modal(nullptr);
  toolkit_test::clock().advance(100);  // pending flashes
  // Iterates over a local list, so destroying windows cannot disturb the loop.
  const std::vector<WSCbase*> tops = WSGIappObjectList()->getTopLevel();
  for (WSCbase* top : tops)
    if (std::string(top->getInstanceName()).rfind("msgdlg", 0) == 0) WSGFdestroyWindow(top);
  WSGFdestroyWindow(mainwin);
  toolkit_test::run_until_idle();
  toolkit_test::clock().advance(1000);  // the window mapper's tick that finds its windows gone
  toolkit_test::run_until_idle();
  stop_watchdog();  // started by the form's liveness timer when the test let 600 ms pass
}

// Empty rows are kept, so index 0 is mon1 and index 15 is mon16.
std::vector<std::string> monitor() {
  std::vector<std::string> rows;
  for (WSCbase* label : {mon1, mon2, mon3, mon4, mon5, mon6, mon7, mon8, mon9, mon10, mon11, mon12,
                         mon13, mon14, mon15, mon16})
    rows.push_back(label->getPropertyV("labelString").getString());
  return rows;
}

std::vector<std::string> monitor_lines() {
  std::vector<std::string> lines;
  for (const std::string& row : monitor())
    if (!row.empty()) lines.push_back(row);
  return lines;
}

std::string last_line() {
  std::vector<std::string> lines = monitor_lines();
  return lines.empty() ? "" : lines.back();
}

short color(const char* name) { return WSGIappColorSet()->getColorNo(name); }

void move_to_cell(const WSCgrid* grid, long col, long row) {
  short x = 0, y = 0, w = 0, h = 0;
  EXPECT_TRUE(grid->getCellGeometry(col, row, x, y, w, h)) << col << "," << row;
  // A cell 20 wide gives an offset of 3, one 4 wide gives 2.
  toolkit_test::move(grid, x + std::min<short>(3, w / 2), y + std::min<short>(3, h / 2));
}

void press_cell(const WSCgrid* grid, long col, long row, long button) {
  move_to_cell(grid, col, row);
  toolkit_test::press(button);
}

void click_cell(const WSCgrid* grid, long col, long row, long button) {
  move_to_cell(grid, col, row);
  toolkit_test::click(button);
}

bool Recorder::send_short(std::uint32_t word, const std::function<void()>& posted) {
  post(word);
  // Runs between post and wait: if it adds the first monitor line, the events end in 0 for the
  // post and 1 for the wait.
  if (posted) posted();
  wait();
  return true;
}

bool Recorder::send_sysex(const unsigned char* message, std::size_t length) {
  // Six bytes go out as pieces of 4 and 2, followed by a single wait; a zero length posts nothing
  // but still waits.
  for (std::size_t at = 0; at < length; at += 4)
    post(platform::link::pack({message + at, std::min<std::size_t>(4, length - at)}));
  wait();
  return true;
}

void Recorder::post(std::uint32_t word) {
  words.push_back(word);
  char text[32];
  std::snprintf(text, sizeof text, "post %08X %zu", word, monitor_lines().size());
  events.push_back(text);
}

void Recorder::wait() { events.push_back("wait " + std::to_string(monitor_lines().size())); }

}  // namespace telmar_test
