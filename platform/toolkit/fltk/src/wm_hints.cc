// The window controls a model window has taken away, told to the window manager through the Motif
// hints (_MOTIF_WM_HINTS), which common window managers honour. FLTK writes that property itself
// whenever it makes a window or fixes its size; what it wrote is kept, the close, minimise and
// maximise functions the window has disabled are removed from it (a modal dialog has neither
// minimise nor maximise), and the decorations are cut to the functions left, so that a window
// manager draws no control that does nothing.
#include <FL/Fl_Window.H>
#include <FL/x.H>

#include <array>

#include "internal.h"
#include "platform/toolkit/dialog.h"
#include "platform/toolkit/widget.h"

namespace platform::toolkit::fltk {
namespace {

enum : long {
  hints_functions = 1,
  hints_decorations = 2,
  func_all = 1,
  func_resize = 2,
  func_move = 4,
  func_minimize = 8,
  func_maximize = 16,
  func_close = 32,
  decor_all = 1,
  decor_border = 2,
  decor_resize = 4,
  decor_title = 8,
  decor_menu = 16,
  decor_minimize = 32,
  decor_maximize = 64,
};
constexpr long every_function = func_resize | func_move | func_minimize | func_maximize | func_close;
constexpr long every_decoration =
    decor_border | decor_resize | decor_title | decor_menu | decor_minimize | decor_maximize;

// The set a hint field names: with its "all" bit, every member but those it lists.
long members(long field, long all_bit, long every) {
  return field & all_bit ? every & ~field : field;
}

// The property on `xid`; false when it has none (or not in the Motif form).
bool read_hints(Window xid, Atom atom, MotifHints& hints) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  const int status = XGetWindowProperty(fl_display, xid, atom, 0, 5, False, atom, &type, &format,
                                        &count, &after, &data);
  const bool found = status == Success && type == atom && format == 32 && count == 5;
  if (found)
    for (std::size_t i = 0; i < 5; ++i) hints[i] = reinterpret_cast<const long*>(data)[i];
  if (data) XFree(data);
  return found;
}

}  // namespace

void apply_window_controls(Fl_Window* peer, const WSCwindow& model, WindowControls& state) {
  if (!fl_display || !peer->shown()) return;
  const Window xid = fl_xid(peer);
  const Atom atom = XInternAtom(fl_display, "_MOTIF_WM_HINTS", False);
  MotifHints now{};
  const bool present = read_hints(xid, atom, now);
  // Anything but what was last written here is FLTK's own, for a new window or a new size.
  if (xid != state.xid || !state.wrote || !present || now != state.written) {
    state.base = now;
    state.base_present = present;
  }
  state.xid = xid;
  // A modal dialog is neither minimised nor maximised: it stays up until it is answered.
  const auto* dialog = dynamic_cast<const WSCbaseDialog*>(&model);
  const bool modal = dialog && dialog->getPropertyV("modal").getBool();
  const bool close = model.getCloseDisabled(), minimize = modal || model.getMinimizeDisabled(),
             maximize = modal || model.getMaximizeDisabled();
  const long flags = state.base_present ? state.base[0] : 0;
  long functions =
      flags & hints_functions ? members(state.base[1], func_all, every_function) : every_function;
  long decorations = flags & hints_decorations ? members(state.base[2], decor_all, every_decoration)
                                               : every_decoration;
  if (close) functions &= ~func_close;
  if (minimize) functions &= ~func_minimize;
  if (maximize) functions &= ~func_maximize;
  // A control is drawn only for what the window allows (FLTK allows no maximising nor resizing
  // of a window of one size).
  if (!(functions & func_minimize)) decorations &= ~decor_minimize;
  if (!(functions & func_maximize)) decorations &= ~decor_maximize;
  if (!(functions & func_resize)) decorations &= ~decor_resize;
  if (!state.base_present && functions == every_function && decorations == every_decoration) {
    if (present) XDeleteProperty(fl_display, xid, atom);
    state.wrote = false;
    return;
  }
  MotifHints want = state.base;
  want[0] = flags | hints_functions | hints_decorations;
  want[1] = functions;
  want[2] = decorations;
  if (!present || want != now)
    XChangeProperty(fl_display, xid, atom, atom, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(want.data()), 5);
  state.written = want;
  state.wrote = true;
}

}  // namespace platform::toolkit::fltk
