// What telmar's headless tests share: the program's form started as the start-up does it (without
// a display), input at cells of grids, the monitor's rows, and an output port that records what
// is sent.
#ifndef TELMAR_TEST_SUPPORT_H
#define TELMAR_TEST_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "midi_out.h"

class WSCbase;
class WSCbaseDialog;
class WSCgrid;

namespace telmar_test {

// Appends the isolation listener: before each test the program's state and the toolkit's model
// are reset, then `after_reset` runs (window tests give the display's loop back its place), and
// the watchdog gets waits that block until it is stopped, so no real time makes it abort; after
// each test, a widget, timer, post, watchdog thread or link relay left behind fails the test.
void install_isolation(std::function<void()> after_reset = {});

// Builds the form, runs the WSEV_INITIALIZE procedures and the loop's first pass (the first
// expose and its resets).
void start();
// Stops the device link, lets pending flashes end, deletes the form and stops the watchdog, so
// that the test leaves nothing behind.
void finish();

// The texts of `mon1` to `mon16`.
std::vector<std::string> monitor();
// The non-empty texts of `mon1` to `mon16`, top down, and the last of them ("" when none).
std::vector<std::string> monitor_lines();
std::string last_line();

// A message box that was shown: its title, its text (as laid out in the box) and its first
// button.
struct Box {
  std::string title, text, button;
};
// The message boxes shown since start(); each is answered with `box_answer` (1, the first
// button, unless changed).
std::vector<Box>& boxes();
void set_box_answer(long status);
// Runs `hook` for each dialog that shows other than a message box (the form's two dialogs, the
// file dialogs); empty: none.
void on_dialog(std::function<void(WSCbaseDialog*)> hook);

// The number of a colour name.
short color(const char* name);

// The pointer to the interior pixel of cell (col, row) of `grid` (3 px right of and below the
// cell's top-left corner, or its middle when it is narrower); press, release, or both, of
// `button` there.
void move_to_cell(const WSCgrid* grid, long col, long row);
void press_cell(const WSCgrid* grid, long col, long row, long button = 0x100);
void click_cell(const WSCgrid* grid, long col, long row, long button = 0x100);

// A connected output port that records what it is given: each word and each wait, in order, as
// "post XXXXXXXX" and "wait", each followed by how many monitor rows held a line at that moment.
// Every wait is acknowledged.
class Recorder : public MidiOutPort {
 public:
  bool send_short(std::uint32_t word, const std::function<void()>& posted) override;
  bool send_sysex(const unsigned char* message, std::size_t length) override;
  std::vector<std::uint32_t> words;
  std::vector<std::string> events;

 private:
  void post(std::uint32_t word);
  void wait();
};

}  // namespace telmar_test

#endif  // TELMAR_TEST_SUPPORT_H
