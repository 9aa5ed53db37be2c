// KAV-balloonhelp: balloon help. An equipped widget shows, 750 ms after the pointer entered it
// and for 3.5 s, a small window just below it with its whole "labelString" wrapped to its width;
// the balloon goes when the pointer leaves or presses, on any key, or when the window mapper
// finds it out of place. A text that fits on one line gets no balloon, except on a list's row
// label, which always gets one, its column separators shown as " , ". One balloon window serves
// the program. Pending steps hold their widget weakly: a step whose widget is gone does nothing.
// GUI thread only.
#ifndef TELMAR_KAV_BALLOONHELP_H
#define TELMAR_KAV_BALLOONHELP_H

#include <string>
#include <vector>

#include "platform/toolkit/drawing_area.h"
#include "platform/toolkit/font.h"
#include "platform/toolkit/list.h"
#include "platform/toolkit/string.h"
#include "platform/toolkit/widget.h"

// Equips widget with balloon help (variant data "_has_MyBalloon" 1; a widget equipped already is
// left alone). The first call makes the balloon window "_MyBalloon_popupwnd_": no frame
// ("titleBar" 6), blue ("#0000ff") around its text, kept by the window mapper ("always_top").
void balloonhelp(WSCbase* widget);
// Closes the shown balloon.
void balloonhelp_close();
// The balloon window (null before the first balloonhelp), and the root window of the widget whose
// balloon it shows (null while none is shown).
void get_balloonhelp_info(WSCwindow** window, WSCwindow** owner);

// The balloon of one equipped widget, owned by the widget (user data "MyBalloon") and deleted
// with it.
class MyBalloon {
 public:
  explicit MyBalloon(WSCbase* owner);
  virtual ~MyBalloon() = default;
  MyBalloon(const MyBalloon&) = delete;
  MyBalloon& operator=(const MyBalloon&) = delete;

  // Binds the procedures on the owner: mouse in starts the 750 ms wait; mouse out, a press and
  // its deletion hide; its deletion deletes the balloon.
  void init();
  // Shows the balloon now (nothing when it is shown already, or when it needs none).
  void show();
  // Hides the shown balloon.
  static void hide();
  // The key hook installed while a balloon is shown: a key press hides it and puts back the
  // default key hook. Always 1 (the key goes on).
  static long globalkeyhook(long key, unsigned char pressed);
  // Whether widget or an ancestor is a list; the nearest one goes to *list (null when none).
  static bool is_list_label(WSCbase* widget, WSClist** list);

  static void _show_callback(WSCbase* widget);
  static void _hide_callback(WSCbase* widget);
  static void _delete_callback(WSCbase* widget);
  // Timer steps; their argument is a pending step that they delete.
  static void _timer_callback(void* step);
  static void _hide_callback_this(void* step);

  WSCbase* owner() const { return owner_; }

 private:
  static void hide_for(WSCbase* owner);

  WSCbase* owner_;
  bool is_list_label_;
  WSClist* list_;
};

// The area painting the balloon's text: lines of the font's height + 2 px, 6 px apart, in black
// on "#e5e55e", in the font of the number given to set.
class MyDrawingArea : public WSCvdrawingArea {
 public:
  MyDrawingArea(WSCbase* parent, const char* name) : WSCvdrawingArea(parent, name) {}
  void onExpose(const WSCrect& rect) override;

  // Wraps text by characters into lines whose width + 8 stays within width (a character wider
  // than that stands alone on its line); width becomes the widest line's width + 8 (0 without a
  // line). Answers the height: lines × (font height + 8) + 2.
  int set(const WSDfont* font, int font_number, const WSCstring& text, int& width);
  const std::vector<std::string>& lines() const { return lines_; }

 private:
  int font_number_ = 0;
  int line_count_ = 0;
  std::vector<std::string> lines_;
};

#endif  // TELMAR_KAV_BALLOONHELP_H
