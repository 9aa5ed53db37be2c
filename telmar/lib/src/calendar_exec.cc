// The calendar dialog's behaviour: moving through months and years, the day grid, the choice.
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "platform/toolkit/grid.h"
#include "platform/toolkit/input.h"
#include "telmar/KAV-wrapper.h"
#include "telmar/calendardial.h"
#include "telmar/texts.h"

namespace {

// The display mode each caller last chose: true for Western years.
std::map<std::string, bool> reki_prev;
int num_of_days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

const WSCfunctionRegister calendar_register(calendar_exec, "calendar_exec");

WSCbase* child(const char* name) {
  WSCdialog* dialog = calendardial_object();
  return dialog ? dialog->getChildInstance(name) : nullptr;
}

WSCbase* display() { return child("calendardial_yearmonth_disp"); }

bool western() {
  auto* radio = dynamic_cast<WSCvtoggle*>(child("calendardial_seireki_radio"));
  return !radio || radio->getStatus();
}

void opening() {
  WSCdialog* dialog = calendardial_object();
  const std::string caller = dialog->getVariantData("caller").getString();
  auto it = reki_prev.find(caller);
  bool flag = it == reki_prev.end() || it->second;
  auto* radio = dynamic_cast<WSCvtoggle*>(child(flag ? "calendardial_seireki_radio" : "calendardial_wareki_radio"));
  if (radio) radio->setStatus(true, false);
  const std::string date = dialog->getVariantData("date").getString();
  dialog->setVariantData("date", "");
  int y = 0, m = 0, d = 0, w = 0;
  strdate_parse(date, &y, &m, &d, &w);
  if (m == 0) m = 1;
  display()->setVariantData("year", y);
  display()->setVariantData("month", m);
  change(0, 0, false);
}

}  // namespace

bool CManip::can_manipulate(int column, int row) {
  WSCgrid* grid = calendardial_days_grid_object();
  return row != 0 && grid && !grid->getItem(column, row).getString().empty();
}

// The day grid's manipulator goes with the grid, which a form made again replaces.
void calendar_exec_initgrid(WSCbase* grid) {
  new CManip(grid);
  auto* release = new WSCprocedure("calendar-manip-delete", WSEV_DELETE);
  release->setFunction(
      [](WSCbase* g) { delete static_cast<GridCellManip*>(g->getUserData("GridCellManip")); },
      "calendar_manip_delete");
  grid->addProcedure(release);
}

const char* reki(int year) {
  static char text[32];
  struct Era {
    int after;
    const char* letter;
  };
  static const Era eras[] = {{2018, telmar::texts::era_reiwa},
                             {1988, telmar::texts::era_heisei},
                             {1925, telmar::texts::era_showa},
                             {1911, telmar::texts::era_taisho},
                             {1867, telmar::texts::era_meiji}};
  if (!western()) {
    for (const Era& e : eras) {
      if (year > e.after) {
        std::snprintf(text, sizeof text, "%s%02d", e.letter, year - e.after);
        return text;
      }
    }
  }
  std::snprintf(text, sizeof text, "%04d", year);
  return text;
}

void _set(WSCbase* button, int year) {
  if (button) Wrapper(button).labelstring(reki(year));
}

void change(int years, int months, bool absolute) {
  WSCdialog* dialog = calendardial_object();
  if (!dialog || !Wrapper(dialog).visible()) return;
  WSCbase* disp = display();
  int y = disp->getVariantData("year").getInt() + years;
  int m = absolute ? months : disp->getVariantData("month").getInt() + months;
  y = std::clamp(y, 1583, 9999);
  // Wrapped whole, so that a caller's month beyond 1..12 still names a month.
  int shift = (m > 0 ? m - 1 : m - 12) / 12;
  y += shift;
  m -= shift * 12;
  disp->setVariantData("year", y);
  disp->setVariantData("month", m);
  static char label[32];
  std::snprintf(label, sizeof label, "%s/%02d", reki(y), m);
  Wrapper(disp).labelstring(label);
  const char* years_buttons[] = {"calendardial_year_p1", "calendardial_year_p2", "calendardial_year_p3",
                                 "calendardial_year_n1", "calendardial_year_n2", "calendardial_year_n3"};
  const int offsets[] = {-1, -2, -3, 1, 2, 3};
  for (int i = 0; i < 6; ++i) _set(child(years_buttons[i]), y + offsets[i]);
  for (int k = 1; k <= 12; ++k)
    if (WSCbase* b = child(("calendardial_month_" + std::to_string(k)).c_str())) Wrapper(b).sensitive(k != m);
  days_update();
}

void days_update() {
  WSCbase* disp = display();
  WSCgrid* grid = calendardial_days_grid_object();
  if (!disp || !grid) return;
  int y = disp->getVariantData("year").getInt(), m = disp->getVariantData("month").getInt();
  bool leap = y % 400 == 0 || (y % 4 == 0 && y % 100 != 0);
  num_of_days[1] = m == 2 && leap ? 29 : 28;
  int mm = m, yy = y;
  if (m == 1 || m == 2) {
    mm = m + 12;
    yy = y - 1;
  }
  int first = ((13 * mm + 8) / 5 + 1 + yy + yy / 4 - yy / 100 + yy / 400) % 7;
  std::string data = telmar::texts::calendar_weekdays;
  data.append(static_cast<std::size_t>(first), ',');
  int length = m >= 1 && m <= 12 ? num_of_days[m - 1] : 0;
  for (int d = 1; d <= length; ++d) data += std::to_string(d) + ",";
  for (long row = 0; row < grid->getVColumns(); ++row) {
    grid->setCellForeColor(0, row, "#ff0000");
    grid->setCellForeColor(6, row, "#0000ff");
  }
  grid->setPropertyV("data", data);
}

void days_released() {
  if (!(WSGIappMouse()->getTargetBtn() & 0x100)) return;
  WSCgrid* grid = calendardial_days_grid_object();
  int column = -1, row = -1;
  if (!grid || !GridWrapper(grid).mouseptr_is_in(&column, &row) || row == 0) return;
  const std::string cell = grid->getItem(column, row).getString();
  if (cell.empty()) return;
  WSCbase* disp = display();
  char date[48];
  std::snprintf(date, sizeof date, "%d/%02d/%02d", disp->getVariantData("year").getInt(),
                disp->getVariantData("month").getInt(), std::atoi(cell.c_str()));
  calendardial_object()->setVariantData("date", date);
  calendardial_object()->setVisible(false);
}

void calendar_exec(WSCbase* object) {
  const std::string command = object->getPropertyV("userString").getString();
  static const std::map<std::string, std::pair<int, int>> moves = {
      {"prevmonth", {0, -1}}, {"nextmonth", {0, 1}},   {"prevyear", {-1, 0}},   {"nextyear", {1, 0}},
      {"prev5year", {-5, 0}}, {"next5year", {5, 0}},   {"prev10year", {-10, 0}}, {"next10year", {10, 0}}};
  if (auto it = moves.find(command); it != moves.end()) {
    change(it->second.first, it->second.second, false);
  } else if (command == "year") {
    change(object->getPropertyV("userValue").getInt(), 0, false);
  } else if (command == "month") {
    change(0, object->getPropertyV("userValue").getInt(), true);
  } else if (command == "day") {
    days_released();
  } else if (command == "reki_changed") {
    if (WSCdialog* dialog = calendardial_object())
      reki_prev[dialog->getVariantData("caller").getString()] = western();
    change(0, 0, false);
  } else if (command == "visible_ch") {
    if (object->getVisible()) opening();
  }
}
