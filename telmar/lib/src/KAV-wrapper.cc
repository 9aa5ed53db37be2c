#include "telmar/KAV-wrapper.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "platform/toolkit/color.h"
#include "platform/toolkit/input.h"
#include "platform/toolkit/loop.h"
#include "platform/toolkit/text.h"
#include "platform/toolkit/timer.h"
#include "telmar/KAV-colorlib.h"
#include "telmar/KAV-common.h"
#include "telmar/texts.h"

namespace {

const char* const weekday_marks[7] = {
    telmar::texts::weekday_sun, telmar::texts::weekday_mon, telmar::texts::weekday_tue,
    telmar::texts::weekday_wed, telmar::texts::weekday_thu, telmar::texts::weekday_fri,
    telmar::texts::weekday_sat,
};

bool is_ascii_letter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The number at the start of text as atoi reads it (blanks, a sign, digits; 0 when there is
// none), a number beyond int giving the nearest int.
int to_int(const std::string& text) {
  const long long v = std::strtoll(text.c_str(), nullptr, 10);
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

// Weekday number of a date, 0 (Sunday) to 6 (Saturday), for any year, month and day.
int weekday(int y, int m, int d) {
  long long yy = y, mm = m;
  if (m <= 2) {
    yy -= 1;
    mm += 12;
  }
  const long long w = (yy + yy / 4 - yy / 100 + yy / 400 + (13 * mm + 8) / 5 + d) % 7;
  return static_cast<int>(w < 0 ? w + 7 : w);
}

template <class Container>
std::string join_items(const Container& items, const std::string& sep) {
  std::string out;
  bool first = true;
  for (const std::string& item : items) {
    if (!first) out += sep;
    out += item;
    first = false;
  }
  return out;
}

template <class Container>
int split_into(Container& out, const std::string& text, const std::string& sep) {
  out.clear();
  std::size_t start = 0;
  if (!sep.empty())
    for (std::size_t at; (at = text.find(sep, start)) != std::string::npos; start = at + sep.size())
      out.push_back(text.substr(start, at - start));
  out.push_back(text.substr(start));
  return static_cast<int>(out.size());
}

// Pieces 0 to 2 of text split at sep, as numbers; n is how many pieces text has.
struct Numbers {
  int value[3] = {0, 0, 0};
  int n = 0;
};

Numbers read_numbers(const std::string& text, const char* sep) {
  std::vector<std::string> pieces;
  Numbers numbers;
  numbers.n = split(pieces, text, sep);
  for (int i = 0; i < 3 && i < numbers.n; ++i) numbers.value[i] = to_int(pieces[i]);
  return numbers;
}

bool local_time(long t, std::tm& out) {
  const std::time_t tt = t;
  return localtime_r(&tt, &out) != nullptr;
}

}  // namespace

char* _ulltoa(unsigned long long v, char* buf, int size) {
  int digits = 1;
  for (unsigned long long rest = v / 10; rest != 0; rest /= 10) ++digits;
  if (size <= 0 || digits + 1 > size) return nullptr;
  char* p = buf + size - 1;
  *p = '\0';
  do {
    *--p = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  return p;
}

std::string ulltoa(unsigned long long v) {
  char buf[64];
  return _ulltoa(v, buf, sizeof buf);
}

std::string lltoa(long long v) {
  if (v >= 0) return ulltoa(static_cast<unsigned long long>(v));
  return "-" + ulltoa(0ULL - static_cast<unsigned long long>(v));
}

unsigned long long md_hash(const void* data, int len, unsigned long long seed) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  unsigned long long h = seed;
  for (int i = 0; i < len; ++i) h = h * 37 + bytes[i];
  return h;
}

std::string chr_escape(const std::string& s, const char* from, const char* to) {
  return platform::toolkit::replace_all(s, from ? from : "", to ? to : "");
}

std::string comma_escape(const std::string& s) {
  return chr_escape(s, ",", telmar::texts::fullwidth_comma);
}

std::string colon_escape(const std::string& s) {
  return chr_escape(s, ":", telmar::texts::fullwidth_colon);
}

std::string escape(const std::string& s) {
  std::string out;
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == 0) break;
    if (is_ascii_letter(c)) {
      out += ch;
    } else {
      char code[4];
      std::snprintf(code, sizeof code, "%03d", c);
      out += code;
    }
  }
  return out;
}

std::string unescape(const std::string& s) {
  std::string out;
  std::size_t i = 0;
  while (i < s.size()) {
    if (is_ascii_letter(static_cast<unsigned char>(s[i]))) {
      out += s[i++];
    } else if (s.size() - i < 3) {
      out.append(s, i);  // a code cut short by the end stays as it is
      break;
    } else {
      out += static_cast<char>(static_cast<unsigned char>(to_int(s.substr(i, 3))));
      i += 3;
    }
  }
  return out;
}

std::string join(const std::list<std::string>& items, std::string sep) {
  return join_items(items, sep);
}

std::string join(const std::vector<std::string>& items, std::string sep) {
  return join_items(items, sep);
}

int split(std::list<std::string>& out, std::string text, std::string sep) {
  return split_into(out, text, sep);
}

int split(std::vector<std::string>& out, std::string text, std::string sep) {
  return split_into(out, text, sep);
}

std::string strdate_pack(int y, int m, int d, bool weekday_mark) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%d/%02d/%02d%s", y, m, d,
                weekday_mark ? weekday_marks[weekday(y, m, d)] : "");
  return buf;
}

std::string strdate_pack(long t, bool weekday_mark) {
  std::tm tm;
  if (!local_time(t, tm)) return std::string();
  return strdate_pack(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, weekday_mark);
}

void strdate_parse(std::string text, int* y, int* m, int* d, int* w) {
  const Numbers date = read_numbers(text, "/");
  if (y) *y = date.value[0];
  if (m) *m = date.value[1];
  if (d) *d = date.value[2];
  if (w) *w = weekday(date.value[0], date.value[1], date.value[2]);
}

std::string strdate_long(const std::string& text) {
  int y, m, d;
  strdate_parse(text, &y, &m, &d, nullptr);
  return strdate_pack(y, m, d, true);
}

std::string strdate_short(const std::string& text) {
  int y, m, d;
  strdate_parse(text, &y, &m, &d, nullptr);
  return strdate_pack(y, m, d, false);
}

std::string strtime_pack(int h, int min) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d:%02d", h, min);
  return buf;
}

std::string strtime_pack(long t) {
  std::tm tm;
  if (!local_time(t, tm)) return std::string();
  return strtime_pack(tm.tm_hour, tm.tm_min);
}

void strtime_parse(std::string text, int* h, int* min) {
  const Numbers time = read_numbers(text, ":");
  if (h) *h = time.value[0];
  if (min && time.n > 1) *min = time.value[1];
}

// ---- Widget wrappers ---------------------------------------------------------------------------

namespace {

// The latest focus and special-focus requests.
WSChandle<WSCbase> pending_focus;
WSChandle<WSCbase> pending_special_focus;

// One focus request: the widget, and whether it asks for the special focus.
struct FocusRequest {
  WSChandle<WSCbase> object;
  bool special;
};

bool _ready_to_focus(WSCbase* object) {
  const WSDdev* dev = object->getdev();
  return dev && dev->getReady() && object->getVisible() && object->getSensitive();
}

// One step of a focus request: ends when its widget is gone, a later request replaced it, or the
// widget holds the focus; else gives the focus when the widget is ready and tries again in 10 ms.
void focus_step(void* data) {
  auto* request = static_cast<FocusRequest*>(data);
  WSCbase* object = request->object.get();
  const WSChandle<WSCbase>& pending = request->special ? pending_special_focus : pending_focus;
  bool retry = object && object == pending.get();
  if (retry && _ready_to_focus(object)) {
    if (request->special ? object->getSpecialFocus() : object->getFocus())
      retry = false;
    else if (request->special)
      object->setSpecialFocus(true);
    else
      object->setFocus(true);
  }
  if (retry)
    set_timer(focus_step, request, 10);
  else
    delete request;
}

void _set_focus(void* data) { focus_step(data); }
void _set_specialfocus(void* data) { focus_step(data); }

// One delayed cursor placement.
struct cursorpos_t {
  int pos;
  WSChandle<WSCbase> object;
  short retries;
};

void _cursor_pos_callback(void* data) {
  auto* record = static_cast<cursorpos_t*>(data);
  auto* field = dynamic_cast<WSCvifield*>(record->object.get());
  bool again = false;
  if (field && field->getSelectedString().empty()) {
    const std::string text = field->getString();
    if (static_cast<long>(platform::toolkit::char_count(text)) >= record->pos) {
      if (field->getVisible() && field->getFocus())
        field->setCursorPos(record->pos);
      else
        again = record->retries++ <= 3;
    }
  }
  if (again)
    set_timer(_cursor_pos_callback, record, 10);
  else
    delete record;
}

const char* const flash_properties[4] = {"backColor", "topShadowColor", "bottomShadowColor",
                                         "foreColor"};
const char* const flash_saved[4] = {"orig_backcolor", "orig_topshadowcolor",
                                    "orig_bottomshadowcolor", "orig_forecolor"};

// The widget of one flash.
struct FlashRecord {
  WSChandle<WSCbase> object;
};

void _flusher_restore(void* data) {
  auto* record = static_cast<FlashRecord*>(data);
  if (WSCbase* object = record->object.get()) {
    const int count = object->getVariantData("bgcolflushercnt").getInt() - 1;
    object->setVariantData("bgcolflushercnt", count);
    if (count <= 0)
      for (int i = 0; i < 4; ++i) {
        // A colour the widget did not have of its own was left alone by the flash.
        const WSCvariant saved = object->getVariantData(flash_saved[i]);
        if (saved.kind() != WSCvariant::NONE)
          object->setPropertyV(flash_properties[i], saved.getShort());
      }
  }
  delete record;
}

void _flusher_restore_settimer(void* data) {
  set_timer(_flusher_restore, static_cast<FlashRecord*>(data), 50);
}

// The widgets that destroy() will delete, with the ticks left before each goes.
struct DestroyEntry {
  int countdown;
  WSChandle<WSCbase> object;
};
std::vector<DestroyEntry> destroy_list;
WSChandle<WSCbase> destroy_timer;

// The destroy timer's tick. Entries whose widget is gone are dropped; with the list empty the
// timer deletes itself from the loop (the next destroy() makes a new one).
void _destroyobject(WSCbase* timer) {
  for (std::size_t i = 0; i < destroy_list.size();) {
    DestroyEntry& entry = destroy_list[i];
    if (--entry.countdown == -1 || !entry.object) {
      WSCbase* object = entry.object.get();
      destroy_list.erase(destroy_list.begin() + static_cast<long>(i));
      WSGFdestroyWindow(object);
    } else {
      ++i;
    }
  }
  if (destroy_list.empty()) {
    timer->setPropertyV("running", false);
    destroy_timer.reset();
    platform::toolkit::post([timer] { delete timer; }, timer);
  }
}

}  // namespace

long Wrapper::get_hwnd() const {
  const WSDdev* dev = object_->getdev();
  return dev ? dev->getWindowResource() : 0;
}

void Wrapper::sensitive(bool on) {
  if (on == sensitive() && object_->getdev()) return;
  object_->setSensitive(on);
}

Wrapper Wrapper::root() const {
  WSCbase* top = object_;
  while (top->getParent()) top = top->getParent();
  return Wrapper(top);
}

void Wrapper::focus(bool on) {
  if (!on) {
    object_->setFocus(false);
    return;
  }
  pending_focus = object_->handle();
  set_timer(_set_focus, new FocusRequest{object_->handle(), false}, 10);
}

void Wrapper::special_focus(bool on) {
  if (!on)
    object_->setSpecialFocus(false);
  else
    set_timer(_set_specialfocus, new FocusRequest{pending_special_focus = object_->handle(), true}, 10);
}

bool Wrapper::mouse_inside() const {
  short x, y;
  WSGIappMouse()->getMousePosition(&x, &y, object_);
  return x >= 0 && y >= 0 && x <= object_->getPropertyV("width").getLong() &&
         y <= object_->getPropertyV("height").getLong();
}

void Wrapper::setobjcolor(const char* property, const char* color) {
  object_->setPropertyV(property, WSGIappColorSet()->getColorNo(color ? color : ""));
}

void Wrapper::labelstring(std::string text) {
  auto* field = dynamic_cast<WSCvifield*>(object_);
  if (field) field->setPropertyV("cursorPos", 0);
  if (object_->getPropertyV("labelString").getString() != text)
    object_->setPropertyV("labelString", text);
  else if (field && !field->getSelectedString().empty())
    field->setSelect(0, 0);
}

void Wrapper::cursor_pos(int position) {
  set_timer(_cursor_pos_callback, new cursorpos_t{position, object_->handle(), 0}, 10);
}

bool Wrapper::double_clicked() {
  if (WSGIappMouse()->getTargetBtn() != WS_MOUSE_BTN1) {
    object_->setVariantData("_w_dc_cltime", 0L);
    return false;
  }
  const long t = WSGFclocktime();
  const bool candidate = t - object_->getVariantData("_w_dc_cltime").getLong() <= 339;
  object_->setVariantData("_w_dc_cltime", t);
  if (!can_double_click_test()) return false;
  if (!candidate) return false;
  object_->setVariantData("_w_dc_cltime", t - 340);
  return true;
}

bool Wrapper::single_clicked() {
  return !double_clicked() && WSGIappMouse()->getTargetBtn() == WS_MOUSE_BTN1;
}

void Wrapper::bgflush() {
  const int count = object_->getVariantData("bgcolflushercnt").getInt() + 1;
  object_->setVariantData("bgcolflushercnt", count);
  if (object_->getVariantData("orig_colors_is_set").getInt() == 0) {
    object_->setVariantData("orig_colors_is_set", 1);
    for (int i = 0; i < 4; ++i) {
      const WSCvariant colour = object_->getPropertyV(flash_properties[i]);
      object_->setVariantData(flash_saved[i], colour.kind() == WSCvariant::NONE
                                                  ? WSCvariant()
                                                  : WSCvariant(colour.getShort()));
    }
  }
  if (count == 1)
    for (int i = 0; i < 4; ++i)
      if (object_->getVariantData(flash_saved[i]).kind() != WSCvariant::NONE)
        change_color(object_, flash_properties[i], i < 3 ? -0.2 : 0.2);
  set_timer(_flusher_restore_settimer, new FlashRecord{object_->handle()}, 1);
}

namespace {

// The outermost window among the widget and its ancestors; null when there is none.
WSCwindow* toplevel_window(WSCbase* object) {
  WSCwindow* top = nullptr;
  for (WSCbase* w = object; w; w = w->getParent())
    if (auto* window = dynamic_cast<WSCwindow*>(w)) top = window;
  return top;
}

short half(long v) { return static_cast<short>(v / 2); }

}  // namespace

long WindowWrapper::get_toplevel_hwnd() const {
  if (get_hwnd() == 0) return 0;
  const WSCwindow* top = toplevel_window(object_);
  return top ? top->getNativeId() : 0;
}

void WindowWrapper::map_top() {
  WSCwindow* top = window_ ? window_ : toplevel_window(object_);
  if (!top) return;
  if (get_hwnd() != 0 && top->getIconic()) top->setIconic(false);
  top->setMapStatus(3);
}

void WindowWrapper::map_bottom() {
  if (window_) window_->setMapStatus(4);
}

namespace {

struct Screen {
  long w, h;
};

Screen screen() {
  return {static_cast<unsigned short>(WSGIappDev()->getWidth()),
          static_cast<unsigned short>(WSGIappDev()->getHeight())};
}

bool maximized(WSCbase* object) {
  const WSCwindow* top = toplevel_window(object);
  return top && top->getMaximized();
}

// Sets "x" and "y", keeping a current coordinate that is within keep px of the new one.
void place(WSCbase* object, long x, long y, long keep) {
  const long cx = object->getPropertyV("x").getShort(), cy = object->getPropertyV("y").getShort();
  if (keep >= 0 && std::labs(cx - x) <= keep) x = cx;
  if (keep >= 0 && std::labs(cy - y) <= keep) y = cy;
  object->setPropertyV("x", static_cast<short>(x));
  object->setPropertyV("y", static_cast<short>(y));
}

}  // namespace

void WindowWrapper::move_near_center() {
  if (maximized(object_)) return;
  const Screen s = screen();
  const long w = object_->getPropertyV("width").getLong(), h = object_->getPropertyV("height").getLong();
  long y = half(s.h) - half(h) - 50;
  if (y < 0) y = 0;
  place(object_, half(s.w) - half(w), y, 99);
}

void WindowWrapper::move_near_mouse() {
  if (maximized(object_)) return;
  const Screen s = screen();
  short mx, my;
  WSGIappMouse()->getMousePosition(&mx, &my);
  const long W = object_->getPropertyV("width").getLong() + 5;
  const long H = object_->getPropertyV("height").getLong() + 20;
  long x = mx - W / 2, y = my - H / 4;
  if (x < 8) x = 8;
  if (x + W > s.w - 8) x = s.w - W - 8;
  if (y < 52) y = 52;
  if (y + H > s.h - 52) y = s.h - H - 52;
  place(object_, x, y, 79);
}

void WindowWrapper::move_center_from(WSCbase* other) {
  if (!other) {
    move_near_center();
    return;
  }
  const Screen s = screen();
  const long w = object_->getPropertyV("width").getLong(), h = object_->getPropertyV("height").getLong();
  long x = other->getPropertyV("x").getLong() + half(other->getPropertyV("width").getLong()) - half(w);
  long y = other->getPropertyV("y").getLong() + half(other->getPropertyV("height").getLong()) - half(h);
  if (x + w > s.w) x = s.w - w;
  if (x < 0) x = 0;
  if (y + h > s.h) y = s.h - h;
  if (y < 0) y = 0;
  place(object_, x, y, -1);
}

long DialogWrapper::exec() {
  object_->setVariantData("_dw_d_status", 0L);
  WSChandle<WSCbase> alive = object_->handle();
  if (dialog_) dialog_->popup();
  return alive ? object_->getVariantData("_dw_d_status").getLong() : 0;
}

void DialogWrapper::done(long status) {
  object_->setVariantData("_dw_d_status", status);
  visible(false);
}

bool GridWrapper::mouseptr_is_in(int* column, int* row) const {
  if (!grid_) return false;
  short mx, my;
  grid_->getMouseAddr(&mx, &my);
  const long columns = grid_->getHColumns(), rows = grid_->getVColumns();
  for (long c = 0; c < columns; ++c) {
    short x, y, w, h;
    if (!grid_->getCellGeometry(c, 0, x, y, w, h) || mx < x || mx > x + w) continue;
    for (long r = 0; r < rows; ++r) {
      if (!grid_->getCellGeometry(c, r, x, y, w, h) || my < y || my > y + h) continue;
      *column = static_cast<int>(c);
      *row = static_cast<int>(r);
      return true;
    }
  }
  return false;
}

bool GridWrapper::can_double_click_test() {
  int column = -1, row = -1;
  mouseptr_is_in(&column, &row);
  char cell[32];
  std::snprintf(cell, sizeof cell, "%d,%d", column, row);
  const std::string last = object_->getVariantData("__inner_lastxy").getString();
  object_->setVariantData("__inner_lastxy", cell);
  return last == cell;
}

void destroy(WSCbase* object) {
  if (!destroy_timer) {
    auto* timer = new WSCvtimer(nullptr, "_destroy_timer");
    timer->initialize();
    timer->setPropertyV("interval", 1000);
    timer->setPropertyV("cont", true);
    auto* procedure = new WSCprocedure("added_ep", WSEV_ACTIVATE);
    procedure->setFunction(_destroyobject, "_destroyobject");
    timer->addProcedure(procedure);
    timer->setPropertyV("running", true);
    destroy_timer = timer->handle();
  }
  WSChandle<WSCbase> handle = object->handle();  // a "clean" procedure may delete it
  exec_ep(object, "clean");
  if (handle) destroy_list.push_back({4, handle});
}
