// The calendar dialog's form "calendardial".
#include "telmar/calendardial.h"

#include "forms.h"
#include "platform/toolkit/grid.h"
#include "telmar/KAV-cursor.h"
#include "telmar/KAV-mapper.h"
#include "telmar/texts.h"

namespace {

using telmar::forms::bind;
using telmar::forms::set_all;

// The dialog and grid built last, read back by the two accessors below. There is one pair for the
// process, so building the form again makes both accessors answer the newer objects.
WSChandle<WSCdialog> dialog_handle;
WSChandle<WSCgrid> grid_handle;

void named(WSCbase* object, const char* name) { object->setPropertyV("name", name); }

// One navigation button. They all run the same calendar_exec on activation, so user, which becomes
// the button's userString, is what sets one apart from another besides its label and place.
struct Nav {
  const char* instance;
  const char* label;
  const char* user;
  short x, y, width;
  WSCprocedureFunction cursor;
  const char* cursor_name;
};

// Builds one navigation button as a child of dialog. Colours, height and gradation are fixed here,
// so a change of look reaches all eight buttons at once.
void add_nav(WSCdialog* dialog, const Nav& n) {
  auto* b = new WSCvfbtn(dialog, n.instance);
  b->initialize();
  named(b, n.instance);
  set_all(b, {{"enableFocusMove", 0},
              {"backColor", "#6e6e6e"},
              {"topShadowColor", "#969696"},
              {"bottomShadowColor", "#464646"},
              {"gradation", 5},
              {"vis", 1},
              {"height", 31},
              {"foreColor", "#ffffc0"},
              {"labelString", n.label},
              {"userString", n.user},
              {"x", n.x},
              {"y", n.y},
              {"width", n.width}});
  bind(b, WSEV_ACTIVATE, calendar_exec, "calendar_exec");
  bind(b, WSEV_INITIALIZE, n.cursor, n.cursor_name);
}

// A year or month button.
WSCvfbtn* add_pick(WSCdialog* dialog, const char* instance, const char* user, const char* label,
                   long value, short x, short y, short width, const char* fore) {
  // The userString is shared by a whole set of buttons ("year" or "month"); userValue carries the
  // number that tells the members of a set apart.
  auto* b = new WSCvfbtn(dialog, instance);
  b->initialize();
  named(b, instance);
  set_all(b, {{"enableFocusMove", 0},
              {"shadowThickness", 1},
              {"backColor", "#c08040"},
              {"topShadowColor", "#ffc080"},
              {"bottomShadowColor", "#804000"},
              {"labelString", label},
              {"font", 0},
              {"gradation", 5},
              {"userString", user},
              {"userValue", value},
              {"vis", 1},
              {"x", x},
              {"y", y},
              {"width", width},
              {"height", 26},
              {"foreColor", fore}});
  bind(b, WSEV_ACTIVATE, calendar_exec, "calendar_exec");
  bind(b, WSEV_INITIALIZE, cursor_HAND, "cursor_HAND");
  return b;
}

}  // namespace

// Neither accessor builds anything: _create_obj_calendardial must have run before they can answer
// this form's objects.
WSCdialog* calendardial_object() { return dialog_handle.get(); }
WSCgrid* calendardial_days_grid_object() { return grid_handle.get(); }

WSCbase* _create_obj_calendardial(WSCbase* parent) {
  namespace t = telmar::texts;
  auto* dialog = new WSCdialog(parent, "calendardial");
  // Stored before initialize(), so whatever runs during initialization can already reach the
  // dialog through calendardial_object().
  dialog_handle = dialog->handle<WSCdialog>();
  dialog->initialize();
  set_all(dialog, {{"workBackColor", "#f0f0f0"},
                   {"ok", 0},
                   {"no", 0},
                   {"cancelString", t::cancel},
                   {"modal", 1},
                   {"name", "calendardial"},
                   {"titleString", "Calendar"},
                   {"userString", "visible_ch"},
                   {"x", 451},
                   {"y", 546},
                   {"width", 295},
                   {"height", 338},
                   {"foreColor", "#ffffc0"},
                   {"backColor", "#ffffff"},
                   {"topShadowColor", "#ffffff"},
                   {"bottomShadowColor", "#c0c0c0"},
                   {"titleBar", 3}});
  bind(dialog, WSEV_VISIBLE_CH, calendar_exec, "calendar_exec");
  // A second procedure on the same trigger, added after calendar_exec. It is registered as
  // "always_top" although the function is mapper_push, so a search by the function's name will not
  // find it.
  bind(dialog, WSEV_VISIBLE_CH, mapper_push, "always_top");

  auto* grid = new WSCgrid(dialog, "calendardial_days_grid");
  grid_handle = grid->handle<WSCgrid>();
  grid->initialize();
  named(grid, "calendardial_days_grid");
  set_all(grid, {{"lineX", "35,70,105,140,175,210"},
                 {"lineY", "25,50,75,100,125,150"},
                 {"vcolumns", 7UL},
                 {"hcolumns", 7UL},
                 {"font", 1},
                 {"userString", "day"},
                 {"x", 2},
                 {"y", 122},
                 {"width", 245},
                 {"height", 176},
                 {"foreColor", "#400000"},
                 {"backColor", "#ffffff"},
                 {"topShadowColor", "#ffffff"},
                 {"bottomShadowColor", "#c0c0c0"},
                 {"shadowType", -1},
                 {"vis", 1}});
  // The grid reports through mouse release, unlike the buttons, which use WSEV_ACTIVATE; its
  // userString "day" is what marks it for the shared calendar_exec.
  bind(grid, WSEV_MOUSE_RELEASE, calendar_exec, "calendar_exec");
  bind(grid, WSEV_INITIALIZE, calendar_exec_initgrid, "calendar_exec_initgrid");

  // Created ahead of the display label, apart from the seven in navs, so the loop below does not
  // cover it.
  add_nav(dialog, {"newvfbt_005", t::calendar_prev10year, "prev10year", 1, 2, 57, cursor_LEFTARROW,
                   "cursor_LEFTARROW"});
  auto* display = new WSCvlabel(dialog, "calendardial_yearmonth_disp");
  display->initialize();
  named(display, "calendardial_yearmonth_disp");
  set_all(display, {{"shadowType", -1},
                    {"backBlinkColor", "#e6e6e6"},
                    {"labelString", "2001/12"},
                    {"font", 1},
                    {"vis", 1},
                    {"x", 83},
                    {"y", 36},
                    {"width", 78},
                    // Between the month buttons beside it; without a height it would not show.
                    {"height", 27},
                    {"foreColor", "#000000"},
                    {"twinBlink", 1},
                    {"blinkColor", "#404040"},
                    {"blinkRate", 2},
                    {"blinkFlag", 1}});
  // Two rows by y. At 2 stand, from the left, ten years back, five back, five on and ten on; at 34
  // stand year back, month back, the display, month on and year on. The array's order is not the
  // order on screen.
  const Nav navs[] = {
      {"newvfbt_008", t::calendar_next10year, "next10year", 191, 2, 57, cursor_RIGHTARROW, "cursor_RIGHTARROW"},
      {"newvfbt_011", t::calendar_prevyear, "prevyear", 1, 34, 41, cursor_LEFTARROW, "cursor_LEFTARROW"},
      {"newvfbt_031", t::calendar_nextmonth, "nextmonth", 163, 34, 43, cursor_RIGHTARROW, "cursor_RIGHTARROW"},
      {"newvfbt_033", t::calendar_prevmonth, "prevmonth", 43, 34, 41, cursor_LEFTARROW, "cursor_LEFTARROW"},
      {"newvfbt_045", t::calendar_nextyear, "nextyear", 207, 34, 41, cursor_RIGHTARROW, "cursor_RIGHTARROW"},
      {"newvfbt_002", t::calendar_prev5year, "prev5year", 59, 2, 66, cursor_LEFTARROW, "cursor_LEFTARROW"},
      {"newvfbt_003", t::calendar_next5year, "next5year", 126, 2, 64, cursor_RIGHTARROW, "cursor_RIGHTARROW"},
  };
  for (const Nav& n : navs) add_nav(dialog, n);

  // Values run from -3 to 3 without 0, negative ones on the left. Each x is the previous x plus
  // its width plus 1, as in 1 + 40 + 1 = 42. All six start with the same label, so only the value
  // and the instance name differ.
  const struct {
    const char* instance;
    long value;
    short x, width;
  } years[] = {{"calendardial_year_p3", -3, 1, 40},  {"calendardial_year_p2", -2, 42, 40},
               {"calendardial_year_p1", -1, 83, 41}, {"calendardial_year_n1", 1, 125, 41},
               {"calendardial_year_n2", 2, 167, 40}, {"calendardial_year_n3", 3, 208, 40}};
  for (const auto& y : years) add_pick(dialog, y.instance, "year", "2000", y.value, y.x, 66, y.width, "#000000");

  const short month_x[] = {1, 21, 41, 62, 83, 104, 125, 146, 167, 188, 209, 229};
  // Creation order only: 8 comes before 7 and 6, but each button's place comes from month_x[m -
  // 1], so the months still stand in order on screen. The narrower width of 19 for 1, 2, 11 and 12
  // matches the steps of 20 in month_x.
  for (int m : {1, 2, 3, 4, 5, 8, 7, 6, 9, 10, 11, 12}) {
    std::string instance = "calendardial_month_" + std::to_string(m);
    add_pick(dialog, instance.c_str(), "month", std::to_string(m).c_str(), m, month_x[m - 1], 93,
             m == 1 || m == 2 || m == 11 || m == 12 ? 19 : 20, "#400000");
  }

  const struct {
    const char* instance;
    const char* label;
    short x, y;
  } radios[] = {{"calendardial_seireki_radio", t::calendar_western, 249, 1},
                {"calendardial_wareki_radio", t::calendar_era, 247, 158}};
  for (const auto& r : radios) {
    auto* radio = new WSCvradio(dialog, r.instance);
    radio->initialize();
    named(radio, r.instance);
    set_all(radio, {{"selectColor", "#c00000"},
                    {"unique", 1},
                    {"group", "calendardial"},
                    {"backColor", "#f0f0f0"},
                    {"topShadowColor", "#ffffff"},
                    {"bottomShadowColor", "#c8c8c8"},
                    {"orientation", 1},
                    {"labelString", r.label},
                    {"vis", 1},
                    {"x", r.x},
                    {"y", r.y},
                    {"width", 47},
                    {"height", 142},
                    {"foreColor", "#400000"}});
    // The position doubles as the test for the first radio. Moving that radio to another y would
    // send it to the else branch, without its status, userString and procedure.
    if (r.y == 1) {
      radio->setStatus(true, false);
      radio->setPropertyV("userString", "reki_changed");
      // Only this radio of the two gets the value-change procedure, so calendar_exec hears of a
      // switch between them through this one alone.
      bind(radio, WSEV_VALUE_CH, calendar_exec, "calendar_exec");
    } else {
      radio->setPropertyV("id", static_cast<short>(1));
    }
  }
  return dialog;
}

WSCbase* _create_win_calendardial() { return _create_obj_calendardial(nullptr); }
