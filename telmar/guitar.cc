/*
 * Turns mouse presses on a fretboard grid into MIDI notes, with one voice per string. gk_grid_ev
 * hands a press to press, which reads the string's entry in string_infos to choose between
 * starting, moving and ending a note, and a release to _grid_mouse_released, which works from the
 * recorded cell. change_tuning fills the open notes that start adds the fret to, so gk_grid_init
 * must run first and a tuning activation must follow before presses give the right pitch. __n_hold
 * counts the latched strings and keeps the options locked while it is above zero.
 */
#include "guitar.h"

#include <cstdio>

#include "form.h"
#include "midi_out.h"
#include "platform/toolkit/input.h"
#include "settings.h"
#include "telmar/KAV-wrapper.h"

namespace {

struct string_info {
  short open_note = 0;        // note of the open string after transposition
  short sounding_x = -1;      // column of the note the string sounds; -1 when silent
  unsigned char note = 0;     // the note it sounds ...
  unsigned char channel = 0;  // ... and on which channel
};

constexpr int kStrings = 6;
constexpr int kFrets = 25;

// Open strings as MIDI notes, in grid order: the first entry belongs to row 2, the highest string.
constexpr int tunes[4][kStrings] = {
    {64, 59, 55, 50, 45, 40},  // EADGBE
    {65, 60, 55, 50, 45, 40},  // EADGCF
    {64, 59, 55, 50, 45, 38},  // Drop D
    {62, 57, 55, 50, 45, 38},  // DADGAD
};
const char* const sharp_notes[12] = {"C",  "C#", "D",  "D#", "E",  "F",
                                     "F#", "G",  "G#", "A",  "A#", "B"};
const char* const flat_notes[12] = {"C",  "Db", "D",  "Eb", "E",  "F",
                                    "Gb", "G",  "Ab", "A",  "Bb", "B"};

WSCgrid* __gk_grid = nullptr;
int __n_hold = 0;
int base_channel = 0;
int volume = 0;
bool mouse_pressed = false;
int last_pressed_x = 0, last_pressed_y = 0;
string_info string_infos[kStrings];

// The option's value when it lies within 0..count-1, else 0.
int index_of(const WSCbase* option, int count) {
  const long v = option->getPropertyV("value").getLong();
  return v >= 0 && v < count ? static_cast<int>(v) : 0;
}

// Message type 9 is MIDI Note On; velocity 0 ends the note, which is how stop uses it.
void note_on(int ch, int note, int velocity) {
  midi_out_chmsg(static_cast<unsigned char>(ch), 9, static_cast<unsigned char>(note),
                 static_cast<unsigned char>(velocity));
}

void paint(int x, int y, const char* color) {
  __gk_grid->setCellBackColor(x, y, color);
  __gk_grid->update();
}

void start(string_info& i, int s, int x) {
  // Column 2 is the open string: with open_note 64, column 5 gives 64 + 5 - 2 = 67.
  i.note = static_cast<unsigned char>(i.open_note + x - 2);
  i.channel = static_cast<unsigned char>((base_channel + s) & 0x0F);
  i.sounding_x = static_cast<short>(x);
  note_on(i.channel, i.note, volume);
}

void stop(const string_info& i) { note_on(i.channel, i.note, 0); }

// Switches the options off just on the step from 0 to 1, so further latches change the count
// alone. Calls must pair with _hold_off.
void _hold_on() {
  if (++__n_hold == 1)
    for (WSCbase* w : {static_cast<WSCbase*>(gk_tuning), static_cast<WSCbase*>(gk_transpose),
                       static_cast<WSCbase*>(gk_channel)})
      Wrapper(w).sensitive(false);
}

void _hold_off() {
  if (--__n_hold == 0)
    for (WSCbase* w : {static_cast<WSCbase*>(gk_tuning), static_cast<WSCbase*>(gk_transpose),
                       static_cast<WSCbase*>(gk_channel)})
      Wrapper(w).sensitive(true);
}

void _grid_mouse_released() {
  // A release also follows a latching press. last_pressed_y may then be 0 or -1, which would index
  // string_infos below its start.
  if (!mouse_pressed) return;
  mouse_pressed = false;
  paint(last_pressed_x, last_pressed_y, "white");
  string_info& i = string_infos[last_pressed_y - 2];
  stop(i);
  i.sounding_x = -1;
  last_pressed_x = last_pressed_y = -1;
}

void press(int x, int y) {
  // Past this test no left-button note is under way, so a string found sounding is a latched one
  // and counted in __n_hold; that is what makes the _hold_off below correct.
  if (mouse_pressed) return;
  string_info& i = string_infos[y - 2];
  // Copied because start overwrites sounding_x, while the branches below still compare with the
  // old column.
  const int latched = i.sounding_x;
  if (latched >= 0) {
    stop(i);
    _hold_off();
    // The same cell is skipped here because the branches below repaint it. Moving a latch from
    // column 4 to 7 paints 4 white, takes the count down by one and up again, and paints 7 red.
    if (latched != x) paint(latched, y, "white");
  }
  if (WSGIappMouse()->getTargetBtn() == WS_MOUSE_BTN1) {
    start(i, y - 2, x);
    mouse_pressed = true;
    last_pressed_x = x;
    last_pressed_y = y;
    paint(x, y, "blue");
  } else if (latched == x) {
    // The note was already stopped and uncounted above, so only the mark and the colour remain to
    // be cleared.
    i.sounding_x = -1;
    paint(x, y, "white");
  } else {
    start(i, y - 2, x);
    _hold_on();
    paint(x, y, "red");
  }
}

}  // namespace

void gk_stop_latched() {
  for (int s = 0; s < kStrings; ++s) {
    string_info& i = string_infos[s];
    // A note held under the left button is not in __n_hold and is ended by its own release, so it
    // is passed over.
    if (i.sounding_x < 0 || (mouse_pressed && last_pressed_y - 2 == s)) continue;
    stop(i);
    paint(i.sounding_x, s + 2, "white");
    i.sounding_x = -1;
  }
  if (__n_hold > 0) {
    // All latches are gone, so the count is cut to 1 and a single _hold_off brings it to 0 and
    // unlocks the options. Without the test above, an idle call would leave -1 and the next latch
    // would not lock them.
    __n_hold = 1;
    _hold_off();
  }
}

void gk_save(std::FILE* f) {
  std::fprintf(f, "gk,ch,%d,transpose,%ld,note_opt,%ld,vol,%d,tuning,%ld\n", base_channel,
               gk_transpose->getPropertyV("value").getLong(),
               gk_note_opt->getPropertyV("value").getLong(), volume,
               gk_tuning->getPropertyV("value").getLong());
}

void gk_load(std::list<std::string>& fields) {
  struct Key {
    const char* name;
    WSCoption* option;
    int items;
  };
  // The item counts match the limits that index_of is given for the same options.
  const Key keys[] = {{"ch", gk_channel, 11},
                      {"tuning", gk_tuning, 4},
                      {"note_opt", gk_note_opt, 3},
                      {"transpose", gk_transpose, 3}};
  // Drops the line's leading tag, so the list must not be empty on entry.
  fields.pop_front();
  while (fields.size() >= 2) {
    const std::string key = fields.front();
    fields.pop_front();
    const int v = decimal_field(fields.front());
    fields.pop_front();
    if (key == "vol") set_when_loaded(gk_vol, v);
    for (const Key& k : keys)
      if (key == k.name && v >= 0 && v < k.items) set_when_loaded(k.option, v);
    activate_when_loaded(gk_channel);
    // change_tuning reads transpose and note_opt as well, so applying the tuning again also brings
    // changes to those two into the grid.
    activate_when_loaded(gk_tuning);
  }
}

void reset_guitar() {
  // No note is stopped and no widget is touched here; with the pointer null, grid events are
  // ignored until gk_grid_init runs again.
  __gk_grid = nullptr;
  __n_hold = 0;
  base_channel = 0;
  volume = 0;
  mouse_pressed = false;
  last_pressed_x = last_pressed_y = 0;
  for (string_info& i : string_infos) i = string_info();
}

int gk_hold_count() { return __n_hold; }

void gk_grid_init(WSCbase* w) {
  __gk_grid = dynamic_cast<WSCgrid*>(w);
  if (!__gk_grid) return;
  for (int s = 0; s < kStrings; ++s) __gk_grid->setItem(0, s + 2, s + 1);
  for (int y = 2; y < 2 + kStrings; ++y)
    for (int x = 2; x < 2 + kFrets; ++x) __gk_grid->setCellBackColor(x, y, "white");
}

// Needs __gk_grid to be set. Strings already sounding keep their recorded note, so their stop
// still matches after open_note changes.
void change_tuning() {
  const int t = index_of(gk_tuning, 4);
  // Transposition goes down by 0 to 2 semitones.
  const int d = -index_of(gk_transpose, 3);
  const int o = index_of(gk_note_opt, 3);
  for (int s = 0; s < kStrings; ++s) {
    string_infos[s].open_note = static_cast<short>(tunes[t][s] + d);
    for (int f = 0; f < kFrets; ++f) {
      // With tuning 0, transpose 1, the first string and fret 3, n is 64 - 1 + 3 = 66, and 66 % 12
      // = 6 picks "F#" or "Gb". The lowest n is 38 - 2 = 36, so the remainder is never negative.
      const int n = tunes[t][s] + d + f;
      if (o == 2)
        __gk_grid->setItem(f + 2, s + 2, n);
      else
        __gk_grid->setItem(f + 2, s + 2, (o == 0 ? sharp_notes : flat_notes)[n % 12]);
    }
  }
  __gk_grid->update();
}

void gk_grid_ev(WSCbase*) {
  if (!__gk_grid) return;
  int x, y;
  const long event = __gk_grid->getLastEvent();
  // x and y are read only after mouseptr_is_in has answered true. A release needs no position, so
  // it ends the note even when the pointer has left the cell.
  if (event == WSEV_MOUSE_PRESS && GridWrapper(__gk_grid).mouseptr_is_in(&x, &y) && x > 1 &&
      y > 1) {
    press(x, y);
  } else if (event == WSEV_MOUSE_RELEASE) {
    _grid_mouse_released();
  }
}

void gk_tuning_activate(WSCbase*) {
  if (__gk_grid) change_tuning();
}

void gk_channel_activate(WSCbase* w) {
  // The highest base is 10, so the sixth string lands on channel 15 at most and the mask in start
  // does not wrap.
  base_channel = index_of(w, 11);
  Wrapper(w).bgflush();
}

void gk_volume_value_changed(WSCbase* w) {
  volume = w->getPropertyV("value").getInt();
  char text[16];
  std::snprintf(text, sizeof text, "%d", volume);
  Wrapper(gk_vol_text).labelstring(text);
}

void gk_reset() {
  gk_tuning->setPropertyV("value", 0);
  gk_transpose->setPropertyV("value", 0);
  gk_note_opt->setPropertyV("value", 0);
  gk_vol->setValue(64);
  gk_channel->setPropertyV("value", 0);
  // Runs after the values are set, because the activations read them from the options.
  gk_channel->execProcedure(WSEV_ACTIVATE);
  gk_tuning->execProcedure(WSEV_ACTIVATE);
}
