// Mouse cursors of widgets.
#include "telmar/KAV-cursor.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "platform/toolkit/input.h"
#include "platform/toolkit/widget.h"
#include "platform/toolkit/window_state.h"
#include "telmar/KAV-common.h"
#include "telmar/KAV-sysdep.h"
#include "telmar/KAV-wrapper.h"

namespace {

using platform::toolkit::Cursor;
using platform::toolkit::MouseCursor;

// The hotspot of each picture, by its base name.
struct Hotspot {
  // Compared whole with what base_name returns, so it carries no folder and no extension.
  const char* name;
  int x, y;
};
// A picture not listed here still loads, with its hotspot left at 0, 0.
constexpr Hotspot kHotspots[] = {
    {"hand", 13, 1},          {"hand-clicked", 13, 5},          {"downhand", 13, 30},
    {"downhand-clicked", 13, 26}, {"uparrow", 16, 2},            {"downarrow", 16, 29},
    {"leftarrow", 2, 16},     {"rightarrow", 29, 16},           {"newarrow", 2, 2},
    {"newhand", 13, 1},       {"newhand-clicked", 13, 5},       {"cautionhand", 13, 1},
    {"cautionhand-clicked", 13, 5}, {"handwithup", 13, 1},      {"handwithup-clicked", 13, 5},
    {"handwithdown", 13, 1},  {"handwithdown-clicked", 13, 5},  {"close", 16, 16},
    {"close-clicked", 16, 16}, {"no", 16, 16},
};

// The base name of a cursor file: without its folder and its last extension.
std::string base_name(std::string_view name) {
  // The folder goes first, so that a dot in a folder's name is not taken for the start of an
  // extension: "a.b/hand" gives "hand".
  if (auto slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
  // Only the last extension goes ("a.b.cur" gives "a.b"), and a dot in first place is kept as part
  // of the name.
  if (auto dot = name.rfind('.'); dot != std::string_view::npos && dot > 0) name = name.substr(0, dot);
  return std::string(name);
}

// Whether the file at path begins as a PNG file does.
bool is_png(const std::string& path) {
  static const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  unsigned char head[8] = {};
  // A file shorter than 8 bytes fails on the count, before any comparison.
  bool ok = std::fread(head, 1, 8, f) == 8 && std::equal(head, head + 8, signature);
  std::fclose(f);
  return ok;
}

// Every cursor loaded from a file, by path (null for one that could not be read).
std::map<std::string, std::unique_ptr<MouseCursor>>& file_cursors() {
  // Nothing in this file erases an entry: widgets keep bare pointers to these cursors in their
  // user data, so an entry must outlive every widget using it.
  static std::map<std::string, std::unique_ptr<MouseCursor>> cursors;
  return cursors;
}

// One cursor for each kind, made on first request. Map nodes do not move, so the address returned
// stays valid as other kinds are added.
const MouseCursor* standard(Cursor kind) {
  static std::map<Cursor, MouseCursor> cursors;
  auto it = cursors.find(kind);
  if (it == cursors.end()) it = cursors.emplace(kind, platform::toolkit::standard_cursor(kind)).first;
  return &it->second;
}

// While this is true the mouse handlers leave the displayed cursor alone.
bool busy() { return _Class_SysNowWorking_::is_sys_now_working(); }

// The pointer must come from standard or win_LoadCursorFromFile, as the cast is unchecked; null
// leaves the current cursor showing.
void show(const void* cursor) {
  if (cursor) platform::toolkit::set_cursor(*static_cast<const MouseCursor*>(cursor));
}

void add_procedure(WSCbase* widget, long trigger, WSCprocedureFunction function,
                   const char* function_name) {
  auto* p = new WSCprocedure("cursor-ep", trigger);
  p->setFunction(function, function_name);
  widget->addProcedure(p);
}

// If the normal picture cannot be loaded, set does nothing; if only the pressed one fails, the
// normal one serves for both states.
void set_file(WSCbase* widget, const char* normal, const char* pressed) {
  set(widget, win_LoadCursorFromFile(normal), pressed ? win_LoadCursorFromFile(pressed) : nullptr);
}

}  // namespace

// The extension asked for is ignored: "hand.cur" is read from "image/hand.png" under the program's
// home. The cursor belongs to the cache, so callers must not free it; null means that it could not
// be loaded.
const void* win_LoadCursorFromFile(const char* name) {
  const std::string base = base_name(name ? name : "");
  const std::string path = get_program_home() + "image/" + base + ".png";
  auto& cursors = file_cursors();
  // A failure is cached as null too, so its message is printed once per path and a picture added
  // later is not noticed while the program runs.
  if (auto it = cursors.find(path); it != cursors.end()) return it->second.get();
  std::unique_ptr<MouseCursor> cursor;
  if (!base.empty() && file_exists(path) && is_png(path)) {
    cursor = std::make_unique<MouseCursor>(MouseCursor{base, Cursor::image, path, 0, 0});
    for (const Hotspot& h : kHotspots)
      if (base == h.name) {
        cursor->hot_x = h.x;
        cursor->hot_y = h.y;
      }
  } else {
    std::fprintf(stderr, "cannot load cursor %s\n", path.c_str());
  }
  return cursors.emplace(path, std::move(cursor)).first->second.get();
}

const void* _loadcursorfromfile(const char* name) { return win_LoadCursorFromFile(name); }

// Gives the widget and its direct children the same pair of cursors. Without a pressed cursor the
// normal one is shown while a button is held; a null cursor changes nothing.
void set(WSCbase* widget, const void* cursor, const void* pressed_cursor) {
  if (!widget || !cursor) return;
  if (!pressed_cursor) pressed_cursor = cursor;
  _setcursor(widget, cursor, pressed_cursor);
  // Grandchildren, and children with no internal object at this moment, are passed over.
  for (WSCbase* child : widget->getChildren())
    if (child->getInternalObject()) _setcursor(child, cursor, pressed_cursor);
  if (WSCbase* key_label = widget->cast("WSCvkflabel")) key_label->setOutSideMouseRelease(true);
  WSCbase* parent = widget->getParent();
  // For a WSCnwbase the parent's mouse moves are watched as well. The mark on the parent lets
  // several such children share one watch.
  if (widget->cast("WSCnwbase") && parent &&
      parent->getVariantData("has_nwbase_watch").getLong() != 1) {
    add_procedure(parent, WSEV_MOUSE_MOVE, _nwbase_watch, "_nwbase_watch");
    parent->setVariantData("has_nwbase_watch", static_cast<char>(1));
  }
}

// Attaches the handlers and stores what they read later. Only the pointers are stored, so both
// cursors must outlive the widget.
void _setcursor(WSCbase* widget, const void* cursor, const void* pressed_cursor) {
  add_procedure(widget, WSEV_MOUSE_IN, change, "change");
  add_procedure(widget, WSEV_MOUSE_OUT, _on_mouse_out, "_on_mouse_out");
  add_procedure(widget, WSEV_MOUSE_MOVE, change, "change");
  add_procedure(widget, WSEV_MOUSE_PRESS, change, "change");
  add_procedure(widget, WSEV_MOUSE_RELEASE, _on_mouse_release, "_on_mouse_release");
  // Both change and _nwbase_watch skip a widget without this mark.
  widget->setVariantData("HasCursor", static_cast<char>(1));
  widget->setUserData("CursorRes", const_cast<void*>(cursor));
  widget->setUserData("CursorClickedRes", const_cast<void*>(pressed_cursor));
}

// Picks the cursor from the widget's state at the time of the call, so the enter, move, press and
// release paths can all share it.
void change(WSCbase* widget) {
  if (busy() || widget->getVariantData("HasCursor").getLong() != 1) return;
  if (!widget->getSensitive()) {
    // Asked for on every event over an insensitive widget, but the cache means the file is read
    // only once.
    const void* no = win_LoadCursorFromFile("no.cur");
    show(no ? no : standard(Cursor::arrow));
    return;
  }
  // Any one of the three bits in 0x700 counts as held: a status of 0x200 selects the pressed
  // cursor.
  const bool held = WSGIappMouse()->getMouseStatus() & 0x700;
  show(widget->getUserData(held ? "CursorClickedRes" : "CursorRes"));
}

void _on_mouse_out(WSCbase*) {
  if (!busy()) show(standard(Cursor::arrow));
}

void _on_mouse_release(WSCbase* widget) {
  // The handle is taken before anything else runs, so that the widget is not touched below if it
  // has gone meanwhile.
  WSChandle<WSCbase> alive = widget->handle();
  if (Wrapper(widget).mouse_inside()) change(widget);
  if (alive && widget->cast("WSCvkflabel") && widget->getFocus()) Wrapper(widget).focus(false);
}

void _nwbase_watch(WSCbase* parent) {
  // Handles are collected first, so the loop does not depend on the parent's list staying
  // unchanged, and a child that has gone shows up as null.
  std::vector<WSChandle<WSCbase>> children;
  for (WSCbase* child : parent->getChildren()) children.emplace_back(child);
  for (const WSChandle<WSCbase>& h : children) {
    WSCbase* child = h.get();
    if (!child || child->getVariantData("HasCursor").getLong() != 1 || !child->getVisible())
      continue;
    short x = 0, y = 0;
    WSGIappMouse()->getMousePosition(&x, &y, child);
    WSCrect r = child->getRect();
    // The position is measured from the child's own corner, so only the rectangle's size matters.
    // Both edges count as inside: with a width of 40, x from 0 to 40 matches.
    if (x >= 0 && x <= r.width && y >= 0 && y <= r.height) change(child);
  }
}

void cursor_IBEAM(WSCbase* w) { set(w, standard(Cursor::ibeam), nullptr); }
void cursor_HAND(WSCbase* w) { set_file(w, "hand.cur", "hand-clicked.cur"); }
// The left and right hands share the picture of cursor_HAND.
void cursor_LEFTHAND(WSCbase* w) { set_file(w, "hand.cur", "hand-clicked.cur"); }
void cursor_RIGHTHAND(WSCbase* w) { set_file(w, "hand.cur", "hand-clicked.cur"); }
void cursor_DOWNHAND(WSCbase* w) { set_file(w, "downhand.cur", "downhand-clicked.cur"); }
void cursor_CROSS(WSCbase* w) { set(w, standard(Cursor::cross), nullptr); }
void cursor_LR(WSCbase* w) { set(w, standard(Cursor::size_we), nullptr); }
void cursor_APPSTARTING(WSCbase* w) { set(w, standard(Cursor::wait), nullptr); }
void cursor_WAIT(WSCbase* w) { set(w, standard(Cursor::wait), nullptr); }
void cursor_HELP(WSCbase* w) { set(w, standard(Cursor::help), nullptr); }
// The arrow pictures have no pressed version, so the same one stays while a button is held.
void cursor_UPARROW(WSCbase* w) { set_file(w, "uparrow.cur", nullptr); }
void cursor_DOWNARROW(WSCbase* w) { set_file(w, "downarrow.cur", nullptr); }
void cursor_LEFTARROW(WSCbase* w) { set_file(w, "leftarrow.cur", nullptr); }
void cursor_RIGHTARROW(WSCbase* w) { set_file(w, "rightarrow.cur", nullptr); }
void cursor_NEWARROW(WSCbase* w) { set_file(w, "newarrow.cur", nullptr); }
void cursor_NEWHAND(WSCbase* w) { set_file(w, "newhand.cur", "newhand-clicked.cur"); }
void cursor_CAUTIONHAND(WSCbase* w) { set_file(w, "cautionhand.cur", "cautionhand-clicked.cur"); }
void cursor_HANDWITHUP(WSCbase* w) { set_file(w, "handwithup.cur", "handwithup-clicked.cur"); }
void cursor_HANDWITHDOWN(WSCbase* w) {
  set_file(w, "handwithdown.cur", "handwithdown-clicked.cur");
}
void cursor_CLOSE(WSCbase* w) { set_file(w, "close.cur", "close-clicked.cur"); }
void cursor_LOGIN(WSCbase* w) { set_file(w, "hand.cur", "hand-clicked.cur"); }
void cursor_LOGOUT(WSCbase* w) { set_file(w, "hand.cur", "hand-clicked.cur"); }
