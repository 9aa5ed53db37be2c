/*
 * Plays MIDI notes from a piano keyboard spread over several grids, and sends pitch bends from a
 * slider. kbd_grid_ev finds the kbd_grid_info that kbd_grid_init attached to the grid and passes
 * it to press or _grid_mouse_released, so pressed and sounding keys are tracked per grid. Page,
 * velocity, channel and the latch count are shared by all grids. start takes its pitch from
 * get_note and records note and channel, and stop replays that record. The bender stays silent
 * until kbd_reset has run.
 */
#include "keyboard.h"

#include <cstdio>
#include <cstring>

#include "form.h"
#include "midi_out.h"
#include "platform/toolkit/input.h"
#include "settings.h"
#include "telmar/KAV-wrapper.h"

namespace {

bool ready = false;
int __n_hold = 0;
int base_note = 0;
int volume = 0;
int channel = 0;

constexpr int kStep[7] = {0, 2, 4, 5, 7, 9, 11};
// The length of the per-column arrays in kbd_grid_info; column numbers must stay below it.
constexpr int kColumns = 64;

kbd_grid_info* info_of(WSCbase* grid) {
  return static_cast<kbd_grid_info*>(grid->getUserData("kbd_grid_info"));
}

void note_on(int ch, int note, int velocity) {
  midi_out_chmsg(static_cast<unsigned char>(ch), 9, static_cast<unsigned char>(note),
                 static_cast<unsigned char>(velocity));
}

void paint(kbd_grid_info* info, int x, const char* color) {
  info->grid->setCellBackColor(x, 0, color);
  info->grid->update();
}

// Starts the note of column x and records what it sounds.
void start(kbd_grid_info* info, int x) {
  const int note = get_note(info->grid, x);
  // Recorded instead of worked out again at the stop, because a note held with the left button
  // does not lock the page or the channel.
  info->note[x] = static_cast<unsigned char>(note);
  info->channel[x] = static_cast<unsigned char>(channel);
  note_on(channel, note, volume);
}

// Stops the note column x started.
void stop(kbd_grid_info* info, int x) { note_on(info->channel[x], info->note[x], 0); }

// Counts latched keys across all grids, so the page and channel stay locked until the last one is
// released, whichever grid it is on.
void _hold_on() {
  if (++__n_hold == 1) {
    Wrapper(kbd_page).sensitive(false);
    Wrapper(kbd_channel).sensitive(false);
  }
}

void _hold_off() {
  if (--__n_hold == 0) {
    Wrapper(kbd_page).sensitive(true);
    Wrapper(kbd_channel).sensitive(true);
  }
}

void _grid_mouse_released(kbd_grid_info* info) {
  // Releases also arrive after latching presses, when last_pressed_x may be -1 and must not be
  // used as a column.
  if (!info->mouse_pressed) return;
  const int x = info->last_pressed_x;
  stop(info, x);
  info->mouse_pressed = false;
  paint(info, x, info->color);
  info->note_on[x] = false;
  info->last_pressed_x = -1;
}

void press(kbd_grid_info* info, int x) {
  if (info->mouse_pressed) return;
  // No left-button note of this grid is under way here, so a set flag means a latched key. The
  // flag stays set after the stop because the branches below use it to tell an unlatching press
  // from a new latch.
  if (info->note_on[x]) {
    stop(info, x);
    _hold_off();
  }
  if (WSGIappMouse()->getTargetBtn() == WS_MOUSE_BTN1) {
    // On a latched key this restarts the note as a momentary one: its latch is already uncounted,
    // and the release will silence it.
    start(info, x);
    info->mouse_pressed = true;
    info->note_on[x] = true;
    info->last_pressed_x = x;
    paint(info, x, "blue");
  } else if (info->note_on[x]) {
    info->note_on[x] = false;
    paint(info, x, info->color);
  } else {
    start(info, x);
    _hold_on();
    info->note_on[x] = true;
    paint(info, x, "red");
  }
}

}  // namespace

void kbd_stop_latched() {
  for (WSCgrid* grid : {kbd_white_grid, maigrid_001, maigrid_005, maigrid_003, maigrid_008,
                        maigrid_004, maigrid_009, maigrid_002, maigrid_010, maigrid_007,
                        maigrid_011}) {
    kbd_grid_info* info = info_of(grid);
    // The grid pointer is null when the widget was not a WSCgrid.
    if (!info || !info->grid) continue;
    for (int x = 0; x < kColumns; ++x) {
      // The key under the left button is left sounding; its release stops it and it has no share
      // in __n_hold.
      if (!info->note_on[x] || (info->mouse_pressed && info->last_pressed_x == x)) continue;
      stop(info, x);
      info->note_on[x] = false;
      paint(info, x, info->color);
    }
  }
  if (__n_hold > 0) {
    // Cut to 1 so that one _hold_off reaches 0 and unlocks the widgets once, however many keys
    // were latched.
    __n_hold = 1;
    _hold_off();
  }
}

void kbd_save(std::FILE* f) {
  std::fprintf(f, "kbd,ch,%d,page,%ld,vol,%d\n", channel, kbd_page->getPropertyV("value").getLong(),
               volume);
}

void kbd_load(std::list<std::string>& fields) {
  fields.pop_front();
  // A key without a value ends the loop: "kbd,ch,3,page" applies the channel and leaves "page" in
  // the list.
  while (fields.size() >= 2) {
    const std::string key = fields.front();
    fields.pop_front();
    const int v = decimal_field(fields.front());
    fields.pop_front();
    if (key == "ch" && v >= 0 && v <= 15)
      set_when_loaded(kbd_channel, v);
    else if (key == "vol")
      set_when_loaded(kbd_vol, v);
    else if (key == "page")
      set_when_loaded(kbd_page, v);
    activate_when_loaded(kbd_channel);
  }
}

void reset_keyboard() {
  // Clears the shared state alone; the kbd_grid_info of each grid keeps its contents.
  ready = false;
  __n_hold = 0;
  base_note = 0;
  volume = 0;
  channel = 0;
}

int kbd_hold_count() { return __n_hold; }

int get_note(WSCbase* grid, int x) {
  const long offset = grid->getPropertyV("userValue").getLong();
  // White keys: with base_note 36, column 9 is one octave up plus step 2, so 36 + 12 + 4 = 52.
  if (offset == 0) return base_note + (x / 7) * 12 + kStep[x % 7];
  // Black keys: with offset 1 and base_note 36, columns 0 and 1 give 37 and 39. The fixed step of
  // 2 fits only neighbouring black keys a whole tone apart, so the wider gaps need a grid with
  // another offset.
  return static_cast<int>(offset) + base_note + 2 * x;
}

void kbd_grid_init(WSCbase* w) {
  auto* info = new kbd_grid_info;
  info->grid = dynamic_cast<WSCgrid*>(w);
  std::snprintf(info->color, sizeof info->color, "%s",
                w->getPropertyV("userString").getString().c_str());
  w->setUserData("kbd_grid_info", info);
  // The widget owns info through this notification; the pointer is captured by value and must not
  // be deleted elsewhere.
  w->addDeleteNotification([info](WSCbase*) { delete info; });
}

void kbd_grid_ev(WSCbase* w) {
  kbd_grid_info* info = info_of(w);
  if (!info || !info->grid) return;
  int x, y;
  const long event = w->getLastEvent();
  if (event == WSEV_MOUSE_PRESS && GridWrapper(w).mouseptr_is_in(&x, &y)) {
    // Guards the per-column arrays, which a wider grid would overrun.
    if (x < kColumns) press(info, x);
  } else if (event == WSEV_MOUSE_RELEASE) {
    _grid_mouse_released(info);
  }
}

void kbd_page_value_changed(WSCbase* w) {
  base_note = w->getPropertyV("value").getInt() * 12;
  int note = base_note;
  for (long i = 0; i < kbd_white_grid->getHColumns(); ++i) {
    kbd_white_grid->setItem(i, 0, note);
    // E to F and B to C are one semitone, the rest two: page 3 labels 36, 38, 40, 41, 43, 45, 47,
    // 48. This must agree with kStep, or labels and sounding notes part.
    note += (i % 7 == 2 || i % 7 == 6) ? 1 : 2;
  }
  kbd_white_grid->update();
}

void kbd_vol_value_changed(WSCbase* w) {
  volume = w->getPropertyV("value").getInt();
  char text[16];
  std::snprintf(text, sizeof text, "%d", volume);
  Wrapper(kbd_vol_text).labelstring(text);
}

void kbd_channel_activate(WSCbase* w) {
  channel = w->getPropertyV("value").getInt() & 0x0F;
  Wrapper(w).bgflush();
}

void kbd_bend_value_changed(WSCbase* w) {
  long v = w->getPropertyV("value").getLong();
  // A dead zone around the centre makes rest easy to hit: 8200 becomes 8192 and shows 0, while
  // 8215 stays and shows 23.
  if (v >= 8171 && v <= 8214) v = 8192;
  // Type 14 is Pitch Bend, its 14-bit value sent low seven bits first: 8192 goes out as 0 and 64.
  if (ready) midi_out_chmsg(static_cast<unsigned char>(channel), 14, v & 0x7F, (v >> 7) & 0x7F);
  char text[24];
  std::snprintf(text, sizeof text, "%ld", v - 8192);
  Wrapper(kbd_bend_text).labelstring(text);
  kbd_bend_text->redraw();
}

void kbd_bend_clear(WSCbase*) { kbd_bend->setValue(8192); }

void kbd_reset() {
  kbd_channel->setPropertyV("value", 0);
  kbd_page->setValue(3);
  kbd_vol->setValue(64);
  kbd_bend->setValue(8192);
  kbd_channel->execProcedure(WSEV_ACTIVATE);
  // Set last, so a bend change handled before this point updates the text but sends nothing.
  ready = true;
}
