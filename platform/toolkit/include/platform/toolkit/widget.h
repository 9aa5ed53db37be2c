// The toolkit's widget classes. Each is subclassable: a class overrides the hooks of `WSCbase`
// (`onActivate`, `onMouseIn/Out/Press/Release/Move`, `onKey`, `onExpose`, `_device_initialize`,
// `addProcedure`, `getClassName`, `cast`) and calls its base to keep what the base does.
//
// Visibility. A window starts hidden, every other widget shown ("vis" 1). A window shown for the
// first time gets its native window when the loop next runs (headless) or when the backend has
// made it: right after `setVisible(true)` its native id is 0; from then on its devices are ready,
// `_device_initialize` has run on it and its descendants, and WSEV_EXPOSE runs on it and its
// shown descendants. Each later showing runs WSEV_EXPOSE again when the loop next runs.
//
// Values changed from code (`setPropertyV` or the class's own setter) and by the user:
// - a slider's "value" is kept within 0.."maximum"; WSEV_VALUE_CH runs when it changes, from
//   code and per change of a drag; WSEV_ACTIVATE runs when the button is released;
// - an option's "value" set from code runs nothing and shows its item's label; choosing an item
//   runs WSEV_ACTIVATE, also for the current item; "menuItems" is comma-separated label:value;
// - an input field's text ("labelString") runs WSEV_VALUE_CH when it changes, from code and per
//   change by typing; "maxLength" bounds typing only;
// - a toggle's "status" runs WSEV_VALUE_CH when it changes (from code unless asked not to); a
//   click runs WSEV_ACTIVATE.
#ifndef PLATFORM_TOOLKIT_WIDGET_H
#define PLATFORM_TOOLKIT_WIDGET_H

#include <string>
#include <utility>
#include <vector>

#include "platform/toolkit/object.h"

// A form: a visual container of widgets, with a device of its own.
class WSCform : public WSCbase {
 public:
  WSCform(WSCbase* parent, const char* name);
  static WSCclassInformation* getClassInformation();
  WSCclassInformation* classInformation() const override { return getClassInformation(); }
  long getObjectType() const override { return WS_OBJECT_VISUAL; }
};

// A form with a title ("labelString") drawn on its frame.
class WSCtform : public WSCform {
 public:
  WSCtform(WSCbase* parent, const char* name) : WSCform(parent, name) {}
  static WSCclassInformation* getClassInformation();
  WSCclassInformation* classInformation() const override { return getClassInformation(); }
};

// A window: a form that stands on the screen, hidden until shown, with the state the window
// system keeps for it (window_state.h).
class WSCwindow : public WSCform {
 public:
  WSCwindow(WSCbase* parent, const char* name);
  ~WSCwindow() override;
  static WSCclassInformation* getClassInformation();
  WSCclassInformation* classInformation() const override { return getClassInformation(); }
  long getObjectType() const override { return WS_OBJECT_TOPLEVEL | WS_OBJECT_VISUAL; }

  // The window's native id; 0 until its native window exists.
  long getNativeId() const { return native_id_; }
  // The window system asks it to close: hides it, unless closing is disabled.
  virtual void onCloseRequest();

  // Window state (window_state.h).
  bool getIconic() const { return getPropertyV("iconic").getBool(); }
  void setIconic(bool iconic) { setPropertyV("iconic", iconic); }
  bool getMaximized() const { return getPropertyV("maximized").getBool(); }
  void setMaximized(bool maximized) { setPropertyV("maximized", maximized); }
  bool getCloseDisabled() const { return getPropertyV("closeDisabled").getBool(); }
  void setCloseDisabled(bool off) { setPropertyV("closeDisabled", off); }
  bool getMinimizeDisabled() const { return getPropertyV("minimizeDisabled").getBool(); }
  void setMinimizeDisabled(bool off) { setPropertyV("minimizeDisabled", off); }
  bool getMaximizeDisabled() const { return getPropertyV("maximizeDisabled").getBool(); }
  void setMaximizeDisabled(bool off) { setPropertyV("maximizeDisabled", off); }
  // 3 raises the window above the others, 4 lowers it below them; the last one set reads back.
  void setMapStatus(long status);
  long getMapStatus() const { return getPropertyV("mapStatus").getLong(); }
  // "titleBar" 6: the window has no frame.
  bool hasFrame() const { return getPropertyV("titleBar").getLong() != 6; }

 private:
  friend struct WidgetAccess;
  long native_id_ = 0;
};

// The application's main window.
class WSCmainWindow : public WSCwindow {
 public:
  WSCmainWindow(WSCbase* parent, const char* name) : WSCwindow(parent, name) {}
  static WSCclassInformation* getClassInformation();
  WSCclassInformation* classInformation() const override { return getClassInformation(); }
};

// A windowless widget: drawn in its parent's window, it has no device of its own.
class WSCnwbase : public WSCbase {
 public:
  WSCnwbase(WSCbase* parent, const char* name) : WSCbase(parent, name) {}
  static WSCclassInformation* getClassInformation();
  WSCclassInformation* classInformation() const override { return getClassInformation(); }
  long getObjectType() const override { return WS_OBJECT_VISUAL; }
};

// A label: shows "labelString", or the picture in the PNG or JPEG file "labelPixmap" names
// (the backend draws no picture for a file it cannot read).
class WSCvlabel : public WSCnwbase {
 public:
  WSCvlabel(WSCbase* parent, const char* name) : WSCnwbase(parent, name) {}
  static WSCclassInformation* getClassInformation();
  WSCclassInformation* classInformation() const override { return getClassInformation(); }
};

// A label that can hold the keyboard focus (given by code) and takes keys.
class WSCvklabel : public WSCvlabel {
 public:
  WSCvklabel(WSCbase* parent, const char* name) : WSCvlabel(parent, name) {}
  static WSCclassInformation* getClassInformation();
  WSCclassInformation* classInformation() const override { return getClassInformation(); }
};

// A key label that takes the focus when pressed.
class WSCvkflabel : public WSCvklabel {
 public:
  WSCvkflabel(WSCbase* parent, const char* name) : WSCvklabel(parent, name) {}
  static WSCclassInformation* getClassInformation();
  WSCclassInformation* classInformation() const override { return getClassInformation(); }
  bool takesFocusOnPress() const override { return true; }
};

// A push button: a left press and release on it run WSEV_ACTIVATE (`onActivate`). It shows
// "labelString" or, as a label does, the picture "labelPixmap" names.
class WSCvbtn : public WSCnwbase {
 public:
  WSCvbtn(WSCbase* parent, const char* name) : WSCnwbase(parent, name) {}
  static WSCclassInformation* getClassInformation();
  WSCclassInformation* classInformation() const override { return getClassInformation(); }
  void onMousePress(const WSCpoint& p) override;
  void onMouseRelease(const WSCpoint& p) override;

 private:
  bool armed_ = false;
};

// A flat push button.
class WSCvfbtn : public WSCvbtn {
 public:
  WSCvfbtn(WSCbase* parent, const char* name) : WSCvbtn(parent, name) {}
  static WSCclassInformation* getClassInformation();
  WSCclassInformation* classInformation() const override { return getClassInformation(); }
};

// An input field: one line of text ("labelString", also `getString`) with a cursor
// ("cursorPos", in characters) and a selection (a range of characters, empty at first). Typing
// inserts at the cursor up to "maxLength" characters (0: no bound), in place of the selection
// when there is one; back space deletes the selection, else the character before the cursor;
// left and right move the cursor and end the selection; enter runs WSEV_ACTIVATE.
class WSCvifield : public WSCbase {
 public:
  WSCvifield(WSCbase* parent, const char* name);
  static WSCclassInformation* getClassInformation();
  WSCclassInformation* classInformation() const override { return getClassInformation(); }
  long getObjectType() const override { return WS_OBJECT_VISUAL; }
  bool takesFocusOnPress() const override { return true; }
  void onKey(long key, bool pressed) override;

  const char* getString() const { return text_.c_str(); }
  // Sets the text; WSEV_VALUE_CH runs when it changes, and the selection ends. The cursor stays
  // within the text.
  void setString(const std::string& text);
  long getCursorPos() const { return cursor_; }
  // Moves the cursor (kept within the text); the selection stays.
  void setCursorPos(long pos);
  // Selects the characters from `start` up to `end` (either order, kept within the text);
  // equal ends select nothing.
  void setSelect(long start, long end);
  long getSelectStart() const { return select_start_; }
  long getSelectEnd() const { return select_end_; }
  // The selected text; empty when nothing is selected.
  std::string getSelectedString() const;

 private:
  friend struct WidgetAccess;
  std::string text_;
  long cursor_ = 0;
  long select_start_ = 0, select_end_ = 0;
};

// An input field drawn with its characters hidden.
class WSCvpifield : public WSCvifield {
 public:
  WSCvpifield(WSCbase* parent, const char* name) : WSCvifield(parent, name) {}
  static WSCclassInformation* getClassInformation();
  WSCclassInformation* classInformation() const override { return getClassInformation(); }
};

// A toggle: "status" on or off; a click flips it. A radio with "unique" 1 is turned on by a
// click and turns off the other radios of its "group" in the same top-level window.
class WSCvtoggle : public WSCbase {
 public:
  WSCvtoggle(WSCbase* parent, const char* name);
  static WSCclassInformation* getClassInformation();
  WSCclassInformation* classInformation() const override { return getClassInformation(); }
  long getObjectType() const override { return WS_OBJECT_VISUAL; }
  void onMousePress(const WSCpoint& p) override;
  void onMouseRelease(const WSCpoint& p) override;

  bool getStatus() const { return status_; }
  // Sets "status"; WSEV_VALUE_CH runs when it changes and `run` is true.
  virtual void setStatus(bool status, bool run = true);

 protected:
  // What a click does to the status.
  virtual void clicked() { setStatus(!status_); }

 private:
  friend struct WidgetAccess;
  bool status_ = false;
  bool armed_ = false;
};

class WSCvradio : public WSCvtoggle {
 public:
  WSCvradio(WSCbase* parent, const char* name) : WSCvtoggle(parent, name) {}
  static WSCclassInformation* getClassInformation();
  WSCclassInformation* classInformation() const override { return getClassInformation(); }
  void setStatus(bool status, bool run = true) override;

 protected:
  void clicked() override;
};

// An option: a choice among "menuItems"; "value" is the value of the chosen item and
// "labelString" shows its label.
class WSCoption : public WSCbase {
 public:
  WSCoption(WSCbase* parent, const char* name);
  static WSCclassInformation* getClassInformation();
  WSCclassInformation* classInformation() const override { return getClassInformation(); }
  long getObjectType() const override { return WS_OBJECT_VISUAL; }

  // The items: label and value, in order.
  const std::vector<std::pair<std::string, std::string>>& getItems() const { return items_; }
  // The user chose item `index` (the backend's menu or a test): sets the value and runs
  // WSEV_ACTIVATE. False, and nothing runs, for an index out of range.
  bool choose(long index);
  // The index of the item labelled `label`; -1 when none is.
  long findItem(const std::string& label) const;

 protected:
  void propertyChanged(const std::string& name) override;

 private:
  void showValue();
  std::vector<std::pair<std::string, std::string>> items_;
};

// A slider: "value" within 0.."maximum" (default 100; the maximum counts within 0..2147483647,
// so that positions and steps stay within a long), horizontal by default ("orientation" 1:
// vertical, the maximum at the top). A press sets the value at the pointer and a drag follows
// it; left and right keys step it by one.
class WSCvslider : public WSCbase {
 public:
  WSCvslider(WSCbase* parent, const char* name);
  static WSCclassInformation* getClassInformation();
  WSCclassInformation* classInformation() const override { return getClassInformation(); }
  long getObjectType() const override { return WS_OBJECT_VISUAL; }
  bool takesFocusOnPress() const override { return true; }
  void onMousePress(const WSCpoint& p) override;
  void onMouseMove(const WSCpoint& p) override;
  void onMouseRelease(const WSCpoint& p) override;
  void onKey(long key, bool pressed) override;

  long getValue() const { return value_; }
  // Clamps and sets "value"; WSEV_VALUE_CH runs when it changes.
  void setValue(long value);
  long getMaximum() const;

 protected:
  void propertyChanged(const std::string& name) override;

 private:
  friend struct WidgetAccess;
  long valueAt(const WSCpoint& p) const;
  long value_ = 0;
  bool dragging_ = false;
};

#endif  // PLATFORM_TOOLKIT_WIDGET_H
