// KAV-wrapper: small text utilities shared by the library's dialogs, lists and date labels:
// decimal text of 64-bit integers, a multiplicative text hash, full-width replacements of
// separators, a letters-only escape code, joining and splitting on a separator text, and the
// texts of dates (year/month/day with an optional weekday mark) and times (hour:minute); and the
// widget wrappers, small value objects giving a widget higher-level operations, with the
// deferred destruction of widgets.
//
// Texts are bytes; Japanese texts are Shift_JIS. Nothing here keeps state or reports an error:
// a piece that is no number reads as 0, and dates are not validated (month 13 packs as 13).
// Local time is the C library's, after the TZ variable.
#ifndef TELMAR_KAV_WRAPPER_H
#define TELMAR_KAV_WRAPPER_H

#include <list>
#include <string>
#include <vector>

#include "platform/toolkit/dialog.h"
#include "platform/toolkit/grid.h"
#include "platform/toolkit/widget.h"

// Writes the decimal digits of v right-aligned into buf, ending with the terminating zero at
// buf[size - 1], and returns the first digit (0 gives "0"). When the digits and the zero do not
// fit, or size <= 0, writes nothing and returns null.
char* _ulltoa(unsigned long long v, char* buf, int size);
// Decimal text of v.
std::string ulltoa(unsigned long long v);
// Decimal text of v, with a minus sign when negative.
std::string lltoa(long long v);

// h = seed, then h = h * 37 + b for each byte b (unsigned) of the len bytes at data, modulo 2^64;
// len <= 0 gives the seed.
unsigned long long md_hash(const void* data, int len, unsigned long long seed);

// s with every occurrence of from replaced by to, left to right without overlap, matching whole
// characters only (a null from or to counts as empty; an empty from changes nothing).
std::string chr_escape(const std::string& s, const char* from, const char* to);
// Every comma replaced by the full-width comma.
std::string comma_escape(const std::string& s);
// Every colon replaced by the full-width colon.
std::string colon_escape(const std::string& s);

// Letters-only escape of s up to its first zero byte: ASCII letters stay, every other byte becomes
// its value in exactly three decimal digits (a space becomes 032).
std::string escape(const std::string& s);
// The inverse of escape: letters stay, any other character starts a three-character decimal code
// that becomes one byte (its value modulo 256). A code cut short by the end of s is copied as it
// stands.
std::string unescape(const std::string& s);

// The elements in order with sep between each two; an empty container gives an empty text.
std::string join(const std::list<std::string>& items, std::string sep);
std::string join(const std::vector<std::string>& items, std::string sep);

// Empties out, then appends the pieces of text between the occurrences of sep (left to right,
// without overlap), empty pieces included; returns their number. An empty text gives one empty
// piece, an empty sep one piece, the whole text.
int split(std::list<std::string>& out, std::string text, std::string sep);
int split(std::vector<std::string>& out, std::string text, std::string sep);

// "%d/%02d/%02d" of year, month and day, followed by the weekday mark "(日)" ... "(土)" when
// weekday is true.
std::string strdate_pack(int y, int m, int d, bool weekday);
// The same for the local date of t (seconds since 1970); empty when t has no local date.
std::string strdate_pack(long t, bool weekday);
// Reads year, month and day from the pieces 0, 1 and 2 of text split at "/" (a missing or
// non-numeric piece reads as 0, a number beyond int as the nearest int) and stores them through
// the pointers that are not null; w gets the weekday number, 0 (Sunday) to 6 (Saturday).
void strdate_parse(std::string text, int* y, int* m, int* d, int* w);
// The date that strdate_parse reads from text, packed with its weekday mark.
std::string strdate_long(const std::string& text);
// The same without the mark.
std::string strdate_short(const std::string& text);

// "%02d:%02d" of hour and minute.
std::string strtime_pack(int h, int min);
// The local hour and minute of t in that form; empty when t has no local time.
std::string strtime_pack(long t);
// Reads hour and minute from the pieces 0 and 1 of text split at ":", as strdate_parse reads,
// and stores each piece that text has through its pointer when that is not null (so "9" sets
// the hour and leaves the minute as it was).
void strtime_parse(std::string text, int* h, int* min);

// ---- Widget wrappers ---------------------------------------------------------------------
// A wrapper is built around a widget for a call or two and dropped; it owns nothing. State that
// outlives a call lives on the widget as named variant data: "_w_dc_cltime" (time of the last
// left press seen by double_clicked), "bgcolflushercnt", "orig_colors_is_set" and the four
// "orig_..." colours of bgflush, "_dw_d_status" (the status given to done). Delayed steps are
// one-shot timers (set_timer) that hold the widget weakly: a step whose widget is gone does
// nothing. Everything runs on the GUI thread.

class Wrapper {
 public:
  explicit Wrapper(WSCbase* object) : object_(object) {}
  virtual ~Wrapper() = default;

  // Whether a press may pair into a double click; derived wrappers add conditions.
  virtual bool can_double_click_test() { return true; }
  // The property holding the background colour.
  virtual const char* bgflush_propertyname() { return "backColor"; }

  WSCbase* object() const { return object_; }
  // The native id of the window the widget is drawn in; 0 without one.
  long get_hwnd() const;
  bool visible() const { return object_->getVisible(); }
  void visible(bool on) { object_->setVisible(on); }
  bool sensitive() const { return object_->getSensitive(); }
  // Nothing when the state asked for is the current one and the widget has a device.
  void sensitive(bool on);
  // A wrapper on the topmost ancestor (the widget itself without a parent).
  Wrapper root() const;
  // true: asks for the focus every 10 ms until the widget holds it, a later request replaces
  // this one, or the widget is deleted; false: drops the focus at once.
  void focus(bool on);
  void special_focus(bool on);
  // Whether the pointer is within the widget, both edges included.
  bool mouse_inside() const;
  bool mouse_outside() const { return !mouse_inside(); }
  void blink(bool on) { object_->setPropertyV("blinkFlag", static_cast<unsigned char>(on)); }
  void blinkrate(unsigned char rate) { object_->setPropertyV("blinkRate", rate); }
  void emboss(bool on) { object_->setPropertyV("emboss", static_cast<unsigned char>(on)); }
  // Sets the colour property to the number of the colour name.
  void setobjcolor(const char* property, const char* color);
  void fgcolor(const char* color) { setobjcolor("foreColor", color); }
  void bgcolor(const char* color) { setobjcolor("backColor", color); }
  // Sets "labelString" when it differs (an unchanged label is not written again); an input
  // field's cursor goes to 0 first in any case.
  void labelstring(std::string text);
  // Places an input field's cursor before character position after a delay: tried every 10 ms,
  // at most five times, once the field is shown and has the focus; dropped when the field holds
  // fewer characters than position.
  void cursor_pos(int position);
  // Call from a press procedure: true when this left press follows the previous one within
  // 339 ms (a third quick press pairs with nothing).
  bool double_clicked();
  // A left press that is no double click.
  bool single_clicked();
  // Flashes the widget for about 51 ms: "backColor" and the shadow colours darker, "foreColor"
  // lighter; overlapping flashes restore when the last ends, to the colours of the first flash.
  void bgflush();

 protected:
  WSCbase* object_;
};

class WindowWrapper : public Wrapper {
 public:
  explicit WindowWrapper(WSCbase* window) : Wrapper(window), window_(dynamic_cast<WSCwindow*>(window)) {}

  // The native id of the widget's top-level window; 0 when get_hwnd() is 0.
  long get_toplevel_hwnd() const;
  // De-iconifies the top-level window and raises it (map status 3).
  void map_top();
  // Lowers the window (map status 4).
  void map_bottom();
  // Places the window a little above the screen centre; one within 99 px of that stays.
  void move_near_center();
  // Places the window near the pointer, kept 8 px from the screen's sides and 52 px from its
  // top and foot; one within 79 px of that place stays.
  void move_near_mouse();
  // Centres the window over other, kept on the screen; null: move_near_center().
  void move_center_from(WSCbase* other);

 protected:
  WSCwindow* window_;
};

class DialogWrapper : public WindowWrapper {
 public:
  explicit DialogWrapper(WSCbase* dialog)
      : WindowWrapper(dialog), dialog_(dynamic_cast<WSCbaseDialog*>(dialog)) {}

  // Runs the dialog modally; the status its procedures gave to done, or 0 when it was closed
  // another way.
  long exec();
  // Ends exec with status, hiding the dialog.
  void done(long status);

 protected:
  WSCbaseDialog* dialog_;
};

// A wrapper on a grid: the cell under the pointer, and double clicks only within one cell.
class GridWrapper : public Wrapper {
 public:
  explicit GridWrapper(WSCbase* grid) : Wrapper(grid), grid_(dynamic_cast<WSCgrid*>(grid)) {}

  // The cell under the pointer (the lower column, then the lower row, on a shared border; the
  // columns' extent taken from row 0); false, and the outputs untouched, over no cell.
  bool mouseptr_is_in(int* column, int* row) const;
  // True when the pointer is over the same cell as at the previous call ("__inner_lastxy", the
  // text "column,row", or "-1,-1" over no cell).
  bool can_double_click_test() override;

 protected:
  WSCgrid* grid_;
};

// Runs the "clean" procedures of object and its descendants now and deletes object at the fifth
// tick of a 1 s timer (between four and five seconds later), unless it is deleted before.
void destroy(WSCbase* object);

#endif  // TELMAR_KAV_WRAPPER_H
