// The keyboard panel: 33 white and 23 black keys over the grids of the form, a page slider that
// moves the keyboard by octaves, velocity, channel and a pitch bender. A key pressed with the
// left button sounds while the button is held ("blue"); pressed with another button it latches
// ("red") until pressed again, and while any key is latched the page and the channel cannot be
// changed. Each sounding key remembers the note and channel it started with, and its stop sends
// exactly those. Notes go out as Note On (velocity 0 to stop), bends as Pitch Bend. GUI thread.
#ifndef TELMAR_KEYBOARD_H
#define TELMAR_KEYBOARD_H

#include <cstdio>
#include <list>
#include <string>

class WSCbase;

// The state of one keyboard grid, attached to it as user data "kbd_grid_info" and freed with it.
struct kbd_grid_info {
  class WSCgrid* grid = nullptr;
  char color[16] = {};          // the key colour to restore: the grid's "userString"
  bool mouse_pressed = false;   // a momentary note of this grid sounds under the left button
  int last_pressed_x = -1;      // its column; -1 when none
  bool note_on[64] = {};        // per column: a note of this key sounds
  unsigned char note[64] = {};  // per column: the note it sounds ...
  unsigned char channel[64] = {};  // ... and on which channel
};

// Procedures of the form.
void kbd_grid_init(WSCbase* grid);
void kbd_grid_ev(WSCbase* grid);
void kbd_page_value_changed(WSCbase* slider);
void kbd_vol_value_changed(WSCbase* slider);
void kbd_channel_activate(WSCbase* option);
void kbd_bend_value_changed(WSCbase* slider);
void kbd_bend_clear(WSCbase*);

// The note of column x of a keyboard grid: the white grid ("userValue" 0) by the major scale from
// the page's C, a black grid by its "userValue" offset and two notes a column.
int get_note(WSCbase* grid, int x);
// The panel's start state: channel 0, page 3, velocity 64, bender centred; from then on the
// bender sends.
void kbd_reset();
// How many latched keys sound.
int kbd_hold_count();

// Stops every latched key with the note and channel it started with and restores its colour; the
// page and the channel can be changed again.
void kbd_stop_latched();
// The keyboard's line of the settings file: "kbd,ch,%d,page,%d,vol,%d".
void kbd_save(std::FILE* f);
// Applies one "kbd" line (consumed): pairs of "ch", "page" or "vol" and a value; a channel out of
// 0..15 is skipped, the sliders keep their values within their range.
void kbd_load(std::list<std::string>& fields);

// Back to the state the process starts with.
void reset_keyboard();

#endif  // TELMAR_KEYBOARD_H
