/*
 * Builds the main window and its dialogs from the table `kForm`, one row per widget, and resets
 * the program's state. `_create_obj_mainwin` walks the rows in order and hands each to `build`,
 * which constructs the widget through the row's `make`, sets its properties and binds procedures
 * looked up by name in `procedures`. Parents are found by name among the widgets already made, so
 * a parent's row must stand before its children's. The first expose then resets the panels once,
 * and `reset_telmar_state` arms that step again.
 */
#include "form.h"

#include <initializer_list>
#include <map>
#include <string>
#include <utility>

#include "control.h"
#include "dialogs.h"
#include "guitar.h"
#include "keyboard.h"
#include "link.h"
#include "midi_out.h"
#include "monitor.h"
#include "settings.h"
#include "platform/toolkit/font.h"
#include "platform/toolkit/object.h"
#include "platform/toolkit/window_state.h"
#include "telmar/KAV-mapper.h"
#include "title.h"
#include "watchdog.h"

// These pointers are null until `make` fills them, row by row, while the form is built. A second
// build overwrites them with the new widgets; `reset_telmar_state` leaves them as they are.
WSCmainWindow* mainwin;
WSCform* maiform_005;
WSCtform *maitfor_010, *maitfor_003, *maitfor_011, *maitfor_001;
WSCform* maiform_001;
WSCvlabel *mon1, *mon2, *mon3, *mon4, *mon5, *mon6, *mon7, *mon8, *mon9, *mon10, *mon11, *mon12,
    *mon13, *mon14, *mon15, *mon16;
WSCvlabel *maivlab_017, *maivlab_013, *kbd_vol_text, *maivlab_009, *kbd_bend_text;
// `kbd_bend` spans 0 to 16383, the 14-bit range of a MIDI pitch bend, whose centre is 8192.
// `kbd_vol` spans 0 to 127, the range of a MIDI data byte.
WSCvslider *kbd_page, *kbd_vol, *kbd_bend;
WSCoption* kbd_channel;
WSCform* maiform_012;
WSCvbtn* maivbtn_010;
// Holds 33 white keys, 23 pixels apart: four octaves of seven from C, then C, D, E, F and G. It is
// also the parent of the last four black-key grids, whose positions therefore count from its own
// corner, at (5, 25) in `maiform_012`.
WSCgrid* kbd_white_grid;
// The black keys from left to right, in groups of two and three by turns with a single key at the
// end. The numbers in the names do not follow that order.
WSCgrid *maigrid_001, *maigrid_005, *maigrid_003, *maigrid_008, *maigrid_004, *maigrid_009,
    *maigrid_002, *maigrid_010, *maigrid_007, *maigrid_011;
// The first three options share the procedure `gk_tuning_activate`. The value of `gk_channel` is
// the lowest of six neighbouring channels, so it stops at 10: channels 10 to 15 are the last full
// set.
WSCoption *gk_tuning, *gk_transpose, *gk_note_opt, *gk_channel;
WSCvlabel *maivlab_011, *gk_vol_text;
WSCvslider* gk_vol;
WSCgrid* maigrid_006;
WSCgrid *maigrid_000, *exp_grid, *ctl_grid;
// Covers part of the top row of `maigrid_000`, which is why `_create_obj_mainwin` gives it a
// procedure that passes presses on to that grid.
WSCvlabel* maivlab_001;
WSCvslider *exp_slider_1, *exp_slider_2, *exp_slider_3;
WSCoption *exp_auto_opt_1, *exp_auto_opt_2, *exp_auto_opt_3;
WSCoption *exp_channel_1, *exp_channel_2, *exp_channel_3;
// `maivbtn_013` is the first button, with label 1 and `userValue` 0; `maivbtn_001` to
// `maivbtn_007` follow with labels 2 to 8 and values 1 to 7.
WSCvbtn *maivbtn_013, *maivbtn_001, *maivbtn_002, *maivbtn_003, *maivbtn_004, *maivbtn_005,
    *maivbtn_006, *maivbtn_007;
WSCgrid* maigrid_012;
WSCvifield *input_devname, *output_devname;
WSCvlabel *input_status_text, *output_status_text;
WSCvbtn *maivbtn_008, *maivbtn_009;
// `exp_timer` is built stopped and has to be started elsewhere, while `maivtim_000` is set running
// by its row.
WSCvtimer *exp_timer, *maivtim_000;
WSCvlabel* maivlab_002;
// Its Ok and No buttons are labelled Dec and Hex; `ddlg_activate` tells them apart by the dialog
// status, 1 or 2.
WSCdialog* ddlg;
WSCvifield* ddlg_val;
WSCdialog* stdlg;
WSCvlabel *stdlg_text, *maivlab_018, *maivlab_019, *maivlab_000;
WSCvradio* stdlg_clear_data_bytes;
// `stdlg_chmsg_cmd` holds only the high nibble of a status (12 for Cxh), `stdlg_sysmsg_opt` the
// whole byte (240 for F0h). The channel 15 and length 9 given in the rows last until the first
// showing, when `stdlg_visible_changed` sets 0 and 4.
WSCoption *stdlg_chmsg_cmd, *stdlg_chmsg_ch, *stdlg_sysmsg_opt, *stdlg_sysex_len_opt;

// An entry's position is the number that `Font` puts in a row, so moving an entry changes the face
// of the widgets that use it.
const char* const fon[kFonts] = {
    "14,0,0,0,400,0,0,0,128,1,2,1,1,Terminal", "14,0,0,0,400,0,0,0,128,1,2,1,1,Terminal",
    "17,0,0,0,400,0,0,0,128,1,2,1,1,Terminal", "17,0,0,0,400,0,0,0,128,1,2,1,1,Terminal",
    "20,0,0,0,400,0,0,0,128,1,2,1,1,Terminal", "20,0,0,0,400,0,0,0,128,1,2,1,1,Terminal",
    "20,0,0,0,400,0,0,0,128,1,2,1,1,Terminal", "20,0,0,0,400,0,0,0,128,1,2,1,1,Terminal",
    "10,0,0,0,400,0,0,0,128,1,2,1,1,Terminal",
};

void _font_init_() { WSGFloadFontData(fon, kFonts); }

const char* const mou[1] = {"0   IDC_ARROW"};

void _mouse_init_() { WSGFloadMouseCursorData(mou, 1); }

namespace {

// True until the first expose of `mainwin` has reset the panels, and again after
// `reset_telmar_state`.
bool first = true;

// The procedures the form binds, by their names.
const std::map<std::string, WSCprocedureFunction>& procedures() {
  // Built once, at the first call. A procedure named in a `kForm` row must have an entry here
  // under exactly the same spelling, because `build` looks it up with `at`, which throws
  // std::out_of_range for an unknown name. The compiler does not notice a misspelt name in a row.
  static const std::map<std::string, WSCprocedureFunction> table = {
      {"on_mainwin_initialized", on_mainwin_initialized},
      {"on_mainwin_exposed", on_mainwin_exposed},
      {"mon_initialized", mon_initialized},
      {"kbd_grid_ev", kbd_grid_ev},
      {"kbd_grid_init", kbd_grid_init},
      {"kbd_bend_value_changed", kbd_bend_value_changed},
      {"kbd_bend_clear", kbd_bend_clear},
      {"kbd_vol_value_changed", kbd_vol_value_changed},
      {"kbd_channel_activate", kbd_channel_activate},
      {"kbd_page_value_changed", kbd_page_value_changed},
      {"gk_grid_ev", gk_grid_ev},
      {"gk_grid_init", gk_grid_init},
      {"gk_tuning_activate", gk_tuning_activate},
      {"gk_channel_activate", gk_channel_activate},
      {"gk_volume_value_changed", gk_volume_value_changed},
      {"input_devname_changed", input_devname_changed},
      {"output_devname_changed", output_devname_changed},
      {"active_timer_activate", active_timer_activate},
      {"active_timer_initialized", active_timer_initialized},
      {"mapper_push", mapper_push},
      {"ctl_grid_mouse_pressed", ctl_grid_mouse_pressed},
      {"ctl_exebtn_activate", ctl_exebtn_activate},
      {"exp_grid_mouse_pressed", exp_grid_mouse_pressed},
      {"exp_value_changed", exp_value_changed},
      {"exp_value_activate", exp_value_activate},
      {"exp_ch_activate", exp_ch_activate},
      {"exp_auto_opt_activate", exp_auto_opt_activate},
      {"exp_timer_activate", exp_timer_activate},
      {"foot_switch_grid_pressed", foot_switch_grid_pressed},
      {"ddlg_activate", ddlg_activate},
      {"ddlg_visible_changed", ddlg_visible_changed},
      {"stdlg_activate", stdlg_activate},
      {"stdlg_visible_changed", stdlg_visible_changed},
      {"stdlg_chmsg_cmd_changed", stdlg_chmsg_cmd_changed},
      {"stdlg_chmsg_ch_changed", stdlg_chmsg_ch_changed},
      {"stdlg_sysmsg_changed", stdlg_sysmsg_changed},
      {"stdlg_sysex_changed", stdlg_sysex_changed},
      {"load", load},
      {"save", save},
  };
  return table;
}

using Property = std::pair<const char*, WSCvariant>;
// Ties an event of the widget to a key of `procedures`. A row may name the same trigger twice:
// both dialogs bind `mapper_push` and then their own handler to WSEV_VISIBLE_CH.
struct Binding {
  long trigger;
  const char* function;
};

// One widget of the form: how to make it (storing it in its global pointer), its name, its
// parent's name (null for none), its properties in the order they are set, and its procedures.
struct Row {
  // A plain function pointer, so that widgets of different classes can share one table; each
  // instance of the `make` template fits this signature.
  WSCbase* (*make)(WSCbase* parent, const char* name);
  const char* name;
  const char* parent;
  // An initializer_list only refers to its elements. They last here because `kForm` is a static
  // table initialised in place with braces; a temporary Row copied into a container would leave
  // its lists dangling.
  std::initializer_list<Property> properties;
  // The default lets a row without procedures, such as a plain label or panel, stop after its
  // properties; `build` then binds nothing.
  std::initializer_list<Binding> bindings = {};
};

// The global pointer itself is a template argument, taken by reference, so each pair of class and
// variable yields its own function that knows where to store its widget. `T` must derive from
// WSCbase and be constructible from a parent and a name.
template <class T, T*& global>
WSCbase* make(WSCbase* parent, const char* name) {
  // Stored before `build` sets properties or binds procedures, so a handler that runs later in the
  // build can already use this pointer and those of earlier rows.
  global = new T(parent, name);
  return global;
}

// Supplies the first two fields of a Row at once. The widget's name is the spelling of its
// variable, as in `make<WSCform, maiform_005>, "maiform_005"`, so renaming a variable also means
// changing the parent string in its children's rows.
#define W(cls, var) make<cls, var>, #var

// Geometry.
Property X(int v) { return {"x", v}; }
Property Y(int v) { return {"y", v}; }
Property Wd(int v) { return {"width", v}; }
Property Ht(int v) { return {"height", v}; }
Property Text(const char* v) { return {"labelString", v}; }
Property Fore(const char* v) { return {"foreColor", v}; }
Property Back(const char* v) { return {"backColor", v}; }
// Takes an index into `fon`, not a size: 0 to 3 or `kNarrowFont` in the rows below.
Property Font(int v) { return {"font", v}; }

// Menu items are `label:value` pairs separated by commas, so a label can hold neither character.
// The number after the colon is what reading the option's "value" gives: "ch 10:10" gives 10.
constexpr const char* kChannels =
    "ch 0:0,ch 1:1,ch 2:2,ch 3:3,ch 4:4,ch 5:5,ch 6:6,ch 7:7,ch 8:8,ch 9:9,ch 10:10,ch 11:11,"
    "ch 12:12,ch 13:13,ch 14:14,ch 15:15";
// Value 0 is off. After it each number k from 1 to 7 takes three values, in the order >>, <<, ><,
// starting at 3 * (k - 1) + 1: the item 5<< has 3 * 4 + 2 = 14. The values run without gaps up to
// 21.
constexpr const char* kSweeps =
    "OFF:0,1>>:1,1<<:2,1><:3,2>>:4,2<<:5,2><:6,3>>:7,3<<:8,3><:9,4>>:10,4<<:11,4><:12,5>>:13,"
    "5<<:14,5><:15,6>>:16,6<<:17,6><:18,7>>:19,7<<:20,7><:21";
// The same sixteen values as `kChannels` but with bare numbers as labels, for the pedal options,
// which are only 29 pixels wide.
constexpr const char* kPedalChannels =
    "0:0,1:1,2:2,3:3,4:4,5:5,6:6,7:7,8:8,9:9,10:10,11:11,12:12,13:13,14:14,15:15";

// Press and release go to the same procedure, so `kbd_grid_ev` receives both the start and the end
// of a key stroke, for white and black keys alike.
const Binding kKeyGrid[] = {{WSEV_MOUSE_PRESS, "kbd_grid_ev"},
                            {WSEV_MOUSE_RELEASE, "kbd_grid_ev"},
                            {WSEV_INITIALIZE, "kbd_grid_init"}};
// The elements are listed one by one because an initializer_list cannot be made from an array. An
// entry added to `kKeyGrid` has to be added here too, or it is never bound.
#define KEY_GRID {kKeyGrid[0], kKeyGrid[1], kKeyGrid[2]}
// `k` counts from 1 and gives y = 20 + 15 * (k - 1): row 1 stands at 20 and row 16 at 245, ending
// at 265 inside the 269-pixel panel. Rows are 20 high but only 15 apart, so neighbours overlap by
// 5 pixels.
#define MONITOR_ROW(var, k)                                                                     \
  {W(WSCvlabel, var), "maitfor_010",                                                            \
   {X(6), Y(20 + 15 * ((k) - 1)), Wd(203), Ht(20), Text(""), Font(kNarrowFont),                  \
    Fore("#008000")},                                                                           \
   {{WSEV_INITIALIZE, "mon_initialized"}}}
// `cells` must be 2 or 3: any other count would take the width and dividing lines meant for 3. The
// grids share one procedure, and `userString` and `userValue` set them apart. `value` is the
// semitone of the group's leftmost key above the lowest C: pairs start at 1, 13, 25, 37 and 49,
// triples at 6, 18, 30 and 42. The single last key, 54, has a row of its own because it fits
// neither width.
#define BLACK_KEYS(var, parent, x, y, cells, value)                                             \
  {W(WSCgrid, var), parent,                                                                       \
   {X(x), Y(y), Wd((cells) == 2 ? 44 : 67), Ht(37), {"hcolumns", cells}, {"vcolumns", 1},         \
    {"lineX", (cells) == 2 ? "22" : "22,44"}, {"userString", "black"}, {"userValue", value},      \
    Back("#000000"), Fore("#f0f0f0"), {"lineWidth", 6}},                                          \
   KEY_GRID}
// Expands to three rows, slider, sweep option and channel option, set side by side over the cells
// of `exp_grid`. `n` runs from 1 because it is pasted into the variable names, while `userValue`
// holds n - 1, so the procedures shared by the pedals see 0 to 2.
#define PEDAL(n, y, value, auto_x)                                                              \
  {W(WSCvslider, exp_slider_##n), "exp_grid",                                                     \
   {X(3), Y(y), Wd(236), Ht(16), {"maximum", 200}, {"value", value}, {"userValue", n - 1},       \
    Back("#ffffff")},                                                                             \
   {{WSEV_VALUE_CH, "exp_value_changed"}, {WSEV_ACTIVATE, "exp_value_activate"}}},                \
  {W(WSCoption, exp_auto_opt_##n), "exp_grid",                                                    \
   {X(auto_x), Y(y), Wd(36), Ht(16), {"menuItems", kSweeps}, {"userValue", n - 1},                \
    Text("OFF")},                                                                                 \
   {{WSEV_ACTIVATE, "exp_auto_opt_activate"}}},                                                   \
  {W(WSCoption, exp_channel_##n), "exp_grid",                                                     \
   {X(280), Y(y), Wd(29), Ht(16), {"menuItems", kPedalChannels}, {"value", 15},                   \
    {"userValue", n - 1}},                                                                        \
   {{WSEV_ACTIVATE, "exp_ch_activate"}}}
// `value` is both the button's `userValue` and its line: y = 20 + 18 * value puts button 0 at 20,
// in the grid row just under the heading, and button 7 at 146. The step of 18 has to match the
// `lineY` spacing of `ctl_grid`.
#define EXEC_BUTTON(var, label, value)                                                           \
  {W(WSCvbtn, var), "ctl_grid",                                                                   \
   {X(4), Y(20 + 18 * (value)), Wd(35), Ht(15), Text(label), Back("#f0f0f0"),                    \
    {"userValue", value}},                                                                        \
   {{WSEV_ACTIVATE, "ctl_exebtn_activate"}}}

// The form, parents before their children.
const Row kForm[] = {
    {W(WSCmainWindow, mainwin), nullptr,
     {X(100), Y(100), Wd(787), Ht(556),
      {"titleString", "telmar [beta]- Virtual MIDI Device for vesmor"}, {"titleBar", 3}},
     {{WSEV_INITIALIZE, "on_mainwin_initialized"}, {WSEV_EXPOSE, "on_mainwin_exposed"}}},
    {W(WSCform, maiform_005), "mainwin", {X(0), Y(0), Wd(787), Ht(556), Back("white")}},
    {W(WSCtform, maitfor_010), "maiform_005",
     {X(3), Y(6), Wd(212), Ht(269), Text("SYSTEM MONITOR")}},
    {W(WSCtform, maitfor_003), "maiform_005",
     {X(215), Y(5), Wd(570), Ht(271), Text("CONTROL"), Fore("#c00000")}},
    {W(WSCtform, maitfor_011), "maiform_005",
     {X(3), Y(274), Wd(784), Ht(132), Text("KEYBOARD"), Fore("#c00000")}},
    {W(WSCtform, maitfor_001), "maiform_005",
     {X(3), Y(405), Wd(564), Ht(151), Text("GUITAR (Guitar Controller Simulator)"),
      Fore("#c00000")}},
    {W(WSCform, maiform_001), "maiform_005", {X(569), Y(408), Wd(215), Ht(130)}},

    // Monitor.
    MONITOR_ROW(mon1, 1), MONITOR_ROW(mon2, 2), MONITOR_ROW(mon3, 3), MONITOR_ROW(mon4, 4),
    MONITOR_ROW(mon5, 5), MONITOR_ROW(mon6, 6), MONITOR_ROW(mon7, 7), MONITOR_ROW(mon8, 8),
    MONITOR_ROW(mon9, 9), MONITOR_ROW(mon10, 10), MONITOR_ROW(mon11, 11), MONITOR_ROW(mon12, 12),
    MONITOR_ROW(mon13, 13), MONITOR_ROW(mon14, 14), MONITOR_ROW(mon15, 15),
    MONITOR_ROW(mon16, 16),

    // Keyboard panel: the top row, then the bender and the keys on their dark form.
    {W(WSCvlabel, maivlab_017), "maitfor_011", {X(12), Y(16), Wd(36), Ht(20), Text("Page")}},
    {W(WSCvslider, kbd_page), "maitfor_011",
     {X(50), Y(17), Wd(110), Ht(18), {"maximum", 6}, {"value", 2}},
     {{WSEV_VALUE_CH, "kbd_page_value_changed"}}},
    {W(WSCvlabel, maivlab_013), "maitfor_011", {X(180), Y(16), Wd(64), Ht(20), Text("Velocity")}},
    {W(WSCvslider, kbd_vol), "maitfor_011",
     {X(246), Y(17), Wd(200), Ht(18), {"maximum", 127}, {"value", 27}},
     {{WSEV_VALUE_CH, "kbd_vol_value_changed"}}},
    {W(WSCvlabel, kbd_vol_text), "maitfor_011",
     {X(452), Y(16), Wd(32), Ht(20), Text("64"), Fore("#800000")}},
    {W(WSCoption, kbd_channel), "maitfor_011",
     {X(500), Y(15), Wd(80), Ht(21), {"menuItems", kChannels}, {"value", 13}, Text("ch 13")},
     {{WSEV_ACTIVATE, "kbd_channel_activate"}}},
    {W(WSCform, maiform_012), "maitfor_011", {X(5), Y(38), Wd(773), Ht(87), Back("#000040")}},
    {W(WSCvlabel, maivlab_009), "maiform_012",
     {X(5), Y(3), Wd(92), Ht(19), Text("Pitch Bender"), Fore("white")}},
    {W(WSCvslider, kbd_bend), "maiform_012",
     {X(99), Y(5), Wd(570), Ht(15), {"maximum", 16383}, {"value", 7514}},
     {{WSEV_VALUE_CH, "kbd_bend_value_changed"}}},
    {W(WSCvlabel, kbd_bend_text), "maiform_012",
     {X(672), Y(3), Wd(44), Ht(19), Text("-5837"), Fore("white")},
     {{WSEV_MOUSE_PRESS, "kbd_bend_clear"}}},
    {W(WSCvbtn, maivbtn_010), "maiform_012", {X(718), Y(3), Wd(50), Ht(19), Text("Center")},
     {{WSEV_ACTIVATE, "kbd_bend_clear"}}},
    {W(WSCgrid, kbd_white_grid), "maiform_012",
     {X(5), Y(25), Wd(763), Ht(59), {"hcolumns", 33}, {"vcolumns", 1},
      {"lineX", "23,46,69,92,115,138,161,184,207,230,253,276,299,322,345,368,391,414,437,460,483,"
                "506,529,552,575,598,621,644,667,690,713,736"},
      {"lineWidth", 2}, {"data", "130"}, {"userString", "white"}, {"itemAlignY", 1}},
     KEY_GRID},
    BLACK_KEYS(maigrid_001, "maiform_012", 20, 25, 2, 1),
    BLACK_KEYS(maigrid_005, "maiform_012", 87, 25, 3, 6),
    BLACK_KEYS(maigrid_003, "maiform_012", 179, 25, 2, 13),
    BLACK_KEYS(maigrid_008, "maiform_012", 248, 25, 3, 18),
    BLACK_KEYS(maigrid_004, "maiform_012", 341, 25, 2, 25),
    BLACK_KEYS(maigrid_009, "maiform_012", 410, 25, 3, 30),
    BLACK_KEYS(maigrid_002, "kbd_white_grid", 495, 0, 2, 37),
    BLACK_KEYS(maigrid_010, "kbd_white_grid", 565, 0, 3, 42),
    BLACK_KEYS(maigrid_007, "kbd_white_grid", 656, 0, 2, 49),
    {W(WSCgrid, maigrid_011), "kbd_white_grid",
     {X(725), Y(0), Wd(22), Ht(37), {"hcolumns", 1}, {"vcolumns", 1}, {"lineX", "22"},
      {"lineY", "30"}, {"userString", "black"}, {"userValue", 54}, Back("#000000"),
      Fore("#f0f0f0"), {"lineWidth", 6}},
     KEY_GRID},

    // Guitar panel.
    {W(WSCoption, gk_tuning), "maitfor_001",
     {X(12), Y(16), Wd(84), Ht(21), {"menuItems", "EADGBE:0,EADGCF:1,Drop D:2,DADGAD:3"},
      Text("EADGBE")},
     {{WSEV_ACTIVATE, "gk_tuning_activate"}}},
    {W(WSCoption, gk_transpose), "maitfor_001",
     {X(100), Y(16), Wd(48), Ht(21), {"menuItems", "+0:0,-1:1,-2:2"}, Text("+0")},
     {{WSEV_ACTIVATE, "gk_tuning_activate"}}},
    {W(WSCoption, gk_note_opt), "maitfor_001",
     {X(152), Y(16), Wd(68), Ht(21), {"menuItems", "sharp:0,frat:1,value:2"}, Text("sharp")},
     {{WSEV_ACTIVATE, "gk_tuning_activate"}}},
    {W(WSCvlabel, maivlab_011), "maitfor_001", {X(228), Y(16), Wd(64), Ht(20), Text("Velocity")}},
    {W(WSCvslider, gk_vol), "maitfor_001",
     {X(294), Y(17), Wd(130), Ht(18), {"maximum", 127}, {"value", 29}},
     {{WSEV_VALUE_CH, "gk_volume_value_changed"}}},
    {W(WSCvlabel, gk_vol_text), "maitfor_001",
     {X(430), Y(16), Wd(32), Ht(20), Text("64"), Fore("#800000")}},
    {W(WSCoption, gk_channel), "maitfor_001",
     {X(466), Y(16), Wd(86), Ht(21),
      {"menuItems", "ch 0-5:0,ch 1-6:1,ch 2-7:2,ch 3-8:3,ch 4-9:4,ch 5-10:5,ch 6-11:6,"
                    "ch 7-12:7,ch 8-13:8,ch 9-14:9,ch 10-15:10"},
      {"value", 10}, Text("ch 10-15")},
     {{WSEV_ACTIVATE, "gk_channel_activate"}}},
    {W(WSCgrid, maigrid_006), "maitfor_001",
     {X(12), Y(39), Wd(540), Ht(105), Back("#ffffc0"), {"hcolumns", 27}, {"vcolumns", 8},
      {"lineX", "38,40,60,80,100,120,140,160,180,200,220,240,260,280,300,320,340,360,380,400,"
                "420,440,460,480,500,520,"},
      {"lineY", "18,20,34,48,62,76,90"},
      {"data", "string,,opn,1,,3,,5,,7,,9,,,12,,,15,,17,,19,,21,,,24,"}, Font(kNarrowFont)},
     {{WSEV_MOUSE_PRESS, "gk_grid_ev"},
      {WSEV_MOUSE_RELEASE, "gk_grid_ev"},
      {WSEV_INITIALIZE, "gk_grid_init"}}},

    // Control panel: the foot switch, the pedals and the message rows.
    {W(WSCgrid, maigrid_000), "maitfor_003",
     {X(11), Y(17), Wd(165), Ht(80), {"hcolumns", 4}, {"vcolumns", 2}, {"lineX", "41,82,123"},
      {"lineY", "40"}, {"data", "1,2,3,4,5,6,7,8"}, Font(2), Back("#c08000"), Fore("#ffffc0")},
     {{WSEV_MOUSE_PRESS, "foot_switch_grid_pressed"}}},
    {W(WSCvlabel, maivlab_001), "maigrid_000",
     {X(2), Y(1), Wd(120), Ht(14), Text("Virtual Foot Sw"), Font(0), Fore("white"),
      Back("#c08000")}},
    {W(WSCgrid, exp_grid), "maitfor_003",
     {X(178), Y(18), Wd(383), Ht(78), {"hcolumns", 6}, {"vcolumns", 4},
      {"lineX", "240,279,310,337,359,381"}, {"lineY", "16,36,56"},
      {"data", "virtual expression pedal,auto,ch,ctl#,min,max,val"}, Font(kNarrowFont)},
     {{WSEV_MOUSE_PRESS, "exp_grid_mouse_pressed"}}},
    PEDAL(1, 19, 64, 242),
    PEDAL(2, 39, 100, 242),
    PEDAL(3, 59, 106, 241),
    {W(WSCgrid, ctl_grid), "maitfor_003",
     {X(9), Y(101), Wd(553), Ht(164), {"hcolumns", 18}, {"vcolumns", 9},
      {"lineX", "40,60,80,100,120,140,160,180,200,220,240,260,280,300,320,340,360"},
      {"lineY", "18,36,54,72,90,108,126,144"},
      {"data", "EXEBTN,ST,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,note"}, Font(kNarrowFont)},
     {{WSEV_MOUSE_PRESS, "ctl_grid_mouse_pressed"}}},
    EXEC_BUTTON(maivbtn_013, "1", 0), EXEC_BUTTON(maivbtn_001, "2", 1),
    EXEC_BUTTON(maivbtn_002, "3", 2), EXEC_BUTTON(maivbtn_003, "4", 3),
    EXEC_BUTTON(maivbtn_004, "5", 4), EXEC_BUTTON(maivbtn_005, "6", 5),
    EXEC_BUTTON(maivbtn_006, "7", 6), EXEC_BUTTON(maivbtn_007, "8", 7),

    // Device box: the names and states of the two sides, Load and Save.
    {W(WSCgrid, maigrid_012), "maiform_001",
     {X(0), Y(3), Wd(214), Ht(98), {"hcolumns", 2}, {"vcolumns", 3}, {"lineX", "50"},
      {"lineY", "16,56"}, {"data", ",device name / status,input,,output,"}}},
    {W(WSCvifield, input_devname), "maigrid_012",
     {X(53), Y(18), Wd(159), Ht(21), Text("telmar"), {"maxLength", 32}},
     {{WSEV_VALUE_CH, "input_devname_changed"}}},
    {W(WSCvlabel, input_status_text), "maigrid_012",
     {X(53), Y(38), Wd(150), Ht(19), Text("disconnected")}},
    {W(WSCvifield, output_devname), "maigrid_012",
     {X(53), Y(59), Wd(159), Ht(21), Text("telmar"), {"maxLength", 32}},
     {{WSEV_VALUE_CH, "output_devname_changed"}}},
    {W(WSCvlabel, output_status_text), "maigrid_012",
     {X(53), Y(79), Wd(150), Ht(19), Text("disconnected")}},
    {W(WSCvbtn, maivbtn_008), "maiform_001",
     {X(1), Y(103), Wd(105), Ht(23), Text("Load"), Font(1), Fore("#ffffc0"), Back("#787878")},
     {{WSEV_ACTIVATE, "load"}}},
    {W(WSCvbtn, maivbtn_009), "maiform_001",
     {X(109), Y(103), Wd(105), Ht(23), Text("Save"), Font(1), Fore("#ffffc0"), Back("#787878")},
     {{WSEV_ACTIVATE, "save"}}},

    // Timers and the about label.
    {W(WSCvtimer, exp_timer), "maiform_005", {{"interval", 1}, {"cont", 1}, {"running", 0}},
     {{WSEV_ACTIVATE, "exp_timer_activate"}}},
    {W(WSCvtimer, maivtim_000), "maiform_005",
     {{"interval", 600}, {"cont", 1}, {"running", 1}},
     {{WSEV_ACTIVATE, "active_timer_activate"}, {WSEV_INITIALIZE, "active_timer_initialized"}}},
    {W(WSCvlabel, maivlab_002), "maiform_005",
     {X(575), Y(533), Wd(205), Ht(20), Text("telmar"), Font(1)}},

    // The data-byte dialog.
    {W(WSCdialog, ddlg), "mainwin",
     {X(438), Y(12), Wd(276), Ht(83), {"titleString", "DATA BYTE"}, {"titleBar", 3}, {"modal", 1},
      {"okString", "Dec"}, {"noString", "Hex"}, Back("#ffffff")},
     {{WSEV_ACTIVATE, "ddlg_activate"},
      {WSEV_VISIBLE_CH, "mapper_push"},
      {WSEV_VISIBLE_CH, "ddlg_visible_changed"}}},
    {W(WSCvifield, ddlg_val), "ddlg",
     {X(10), Y(10), Wd(80), Ht(26), Text("123"), {"maxLength", 3}, Font(3)}},

    // The status-byte dialog.
    {W(WSCdialog, stdlg), "mainwin",
     {X(448), Y(22), Wd(395), Ht(180), {"titleString", "STATUS BYTE"}, {"titleBar", 3}, {"modal", 1},
      {"no", 0}, {"okString", "Ok"}, {"noString", "No"}, Back("#ffffff")},
     {{WSEV_ACTIVATE, "stdlg_activate"},
      {WSEV_VISIBLE_CH, "mapper_push"},
      {WSEV_VISIBLE_CH, "stdlg_visible_changed"}}},
    {W(WSCvlabel, stdlg_text), "stdlg", {X(10), Y(8), Wd(160), Ht(22), Text("93H ChMsg")}},
    {W(WSCvradio, stdlg_clear_data_bytes), "stdlg",
     {X(200), Y(8), Wd(180), Ht(22), Text("Clear data bytes"), {"selectColor", "#ff0000"}}},
    {W(WSCvlabel, maivlab_018), "stdlg", {X(10), Y(40), Wd(90), Ht(22), Text("ChMsg:")}},
    {W(WSCoption, stdlg_chmsg_cmd), "stdlg",
     {X(100), Y(40), Wd(200), Ht(22),
      {"menuItems", "8*h - Note Off:8,9*h - Note On:9,A*h - Polyphonic Aftertouch:10,"
                    "B*h - Control Change:11,C*h - Program Change:12,D*h - Channel Aftertouch:13,"
                    "E*h - Pitch Bend:14"},
      {"value", 12}, Text("C*h - Program Change"), {"userString", "chmsg_cmd"}},
     {{WSEV_ACTIVATE, "stdlg_chmsg_cmd_changed"}}},
    {W(WSCoption, stdlg_chmsg_ch), "stdlg",
     {X(304), Y(40), Wd(80), Ht(22), {"menuItems", kChannels}, {"value", 15}, Text("ch 15"),
      {"userString", "chmsg_ch"}},
     {{WSEV_ACTIVATE, "stdlg_chmsg_ch_changed"}}},
    {W(WSCvlabel, maivlab_019), "stdlg", {X(10), Y(70), Wd(90), Ht(22), Text("SysMsg:")}},
    {W(WSCoption, stdlg_sysmsg_opt), "stdlg",
     {X(100), Y(70), Wd(284), Ht(22),
      {"menuItems", "F0h - System Exclusive:240,F1h - MTC Quater Frame:241,"
                    "F2h - Song Position Pointer:242,F3h - Song Select:243,F6h - Tune Request:246,"
                    "F8h - MIDI Timing Clock:248,FAh - Start:250,FBh - Continue:251,FCh - Stop:252,"
                    "FEh - Active Sensing:254"},
      {"value", 240}, Text("F0h - System Exclusive"), {"userString", "sysmsg"}},
     {{WSEV_ACTIVATE, "stdlg_sysmsg_changed"}}},
    {W(WSCvlabel, maivlab_000), "stdlg", {X(10), Y(100), Wd(90), Ht(22), Text("SysEx (F0h):")}},
    {W(WSCoption, stdlg_sysex_len_opt), "stdlg",
     {X(100), Y(100), Wd(120), Ht(22),
      {"menuItems", " 4 Bytes:4, 5 Bytes:5, 6 Bytes :6, 7 Bytes:7, 8 Bytes:8, 9 Bytes:9,"
                    "10 Bytes:10,11 Bytes:11,12 Bytes:12,13 Bytes:13,14 Bytes:14,15 Bytes:15,"
                    "16 Bytes:16"},
      {"value", 9}, Text(" 9 Bytes"), {"userString", "sysex"}},
     {{WSEV_ACTIVATE, "stdlg_sysex_changed"}}},
};

#undef W
#undef KEY_GRID
#undef MONITOR_ROW
#undef BLACK_KEYS
#undef PEDAL
#undef EXEC_BUTTON

// Instance names for the procedures of one widget, handed out in this order. `build` starts again
// at the first for each widget and wraps after five; no row has more than three bindings, so the
// names within one widget stay distinct.
const char* const kProcedureNames[] = {"new_ep", "new_ep1", "new_ep2", "new_ep3", "new_ep4"};

// Makes one widget as every widget of the form is made: constructed with its parent and name,
// stored in its global pointer, initialised, given its properties, bound to its procedures.
WSCbase* build(const Row& row, WSCbase* parent) {
  WSCbase* w = row.make(parent, row.name);
  w->initialize();
  // Set in the order of the row, which matters where one property bounds another: the rows give
  // "maximum" or "menuItems" before "value", so the value arrives when its range is already known.
  // The row's procedures are not bound yet, so these settings cannot run them.
  for (const auto& [name, value] : row.properties) w->setPropertyV(name, value);
  int n = 0;
  for (const Binding& b : row.bindings) {
    // `n++ % 5` must stay in step with the length of `kProcedureNames`. The first binding gets
    // "new_ep", the second "new_ep1", the third "new_ep2".
    auto* procedure = new WSCprocedure(kProcedureNames[n++ % 5], b.trigger);
    // The name goes along with the function pointer, so the procedure carries the same key that
    // the row used.
    procedure->setFunction(procedures().at(b.function), b.function);
    w->addProcedure(procedure);
  }
  return w;
}

// The foot switch's label stands over its top cells: a press on it is a press on the switch
// under it.
void foot_switch_label_pressed(WSCbase*) { foot_switch_grid_pressed(maigrid_000); }

}  // namespace

WSCbase* _create_obj_mainwin(WSCbase* parent) {
  // Needed only during the build, to turn the parent names in the rows into widgets. Names have to
  // be unique, since a second widget of the same name would replace the first as a parent.
  std::map<std::string, WSCbase*> made;
  // Only the row of `mainwin` has a null parent name, and it hangs from the argument `parent`. For
  // the other rows `at` throws std::out_of_range if the parent is misspelt or stands further down
  // the table.
  for (const Row& row : kForm)
    made[row.name] = build(row, row.parent ? made.at(row.parent) : parent);
  // Bound by hand rather than through the label's row because the procedure is marked internal,
  // which `build` does not do, and its function is not listed in `procedures`.
  auto* pass_on = new WSCprocedure("new_ep", WSEV_MOUSE_PRESS);
  pass_on->setFunction(foot_switch_label_pressed, "foot_switch_label_pressed");
  pass_on->setInternal(true);
  maivlab_001->addProcedure(pass_on);
  // Comes after the last row and the label's extra procedure, so an expose that this call brings
  // about finds every widget pointer set.
  mainwin->setVisible(true);
  return mainwin;
}

void _create_win_mainwin() { _create_obj_mainwin(nullptr); }

void on_mainwin_exposed(WSCbase*) {
  if (!first) return;
  // Cleared before the resets run, so that an expose raised while they redraw the panels returns
  // at once instead of starting them again.
  first = false;
  ctl_reset();
  gk_reset();
  kbd_reset();
}

void reset_telmar_state() {
  // Makes the next expose of `mainwin` reset the three panels again, as in a fresh process.
  first = true;
  reset_link();
  reset_midi_out();
  reset_monitor();
  reset_title();
  reset_keyboard();
  reset_guitar();
  reset_control();
  // Also lets `stdlg` take its start choices anew at its next showing.
  reset_dialogs();
  stop_watchdog();
}
