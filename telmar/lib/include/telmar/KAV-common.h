// KAV-common: the small services the rest of the library leans on: one-shot timers calling a
// plain function, task messages (a progress text shown in a label or sent to another program),
// saving, changing and restoring the sensitivity or visibility of a widget's descendants,
// running a named procedure over a widget tree, the program's log, a busy scope, the exit guard,
// and the procedure that hides the library's dialogs.
//
// Everything runs on the GUI thread, except task messages and the exit guard, which any thread
// may call.
#ifndef TELMAR_KAV_COMMON_H
#define TELMAR_KAV_COMMON_H

#include <functional>
#include <string>

#include "platform/toolkit/input.h"
#include "platform/toolkit/timer.h"
#include "platform/toolkit/window_state.h"

class Logger;

// A one-shot timer calling a plain function once, on the GUI thread, when its interval has run
// out. It frees itself: once its callback has run it is deleted from the loop, never from inside
// its own tick. Deleted before it fired, it frees the argument it owns (if any) instead.
class Mytimer : public WSCvtimer {
 public:
  Mytimer(WSCbase* parent, const char* name) : WSCvtimer(parent, name) {}
  ~Mytimer() override;

  void onActivate() override;

 private:
  friend void set_timer(void (*)(void*), void*, int, void (*)(void*));
  friend void set_timer(void (*)(), int);
  int kind_ = 0;  // 0: fn_ without argument; 1: fn_arg_ with arg_
  void (*fn_)() = nullptr;
  void (*fn_arg_)(void*) = nullptr;
  void* arg_ = nullptr;
  void (*free_arg_)(void*) = nullptr;  // frees arg_ when the timer goes without firing
  bool fired_ = false;
};

// Calls fn(arg), or fn(), once from the loop after ms milliseconds (never during the call, also
// for 0). A timer cannot be stopped once set: a callback whose argument refers to a widget must
// find out itself whether the widget still exists.
// With free_arg, the argument is the timer's until it fires, when fn takes it over (and frees
// it or hands it to a timer of its own); a timer deleted before it fired (the program's or a
// test's clean-up) calls free_arg(arg) instead, so the argument is freed exactly once.
void set_timer(void (*fn)(void*), void* arg, int ms, void (*free_arg)(void*) = nullptr);
// The argument as an object of its own type, made with new: the timer owns it as above.
template <class T>
void set_timer(void (*fn)(void*), T* arg, int ms) {
  set_timer(fn, static_cast<void*>(arg), ms, [](void* p) { delete static_cast<T*>(p); });
}
void set_timer(void (*fn)(), int ms);

// Task messages go to a label when one is set, else to the datagram socket of another program
// when its path is set, else nowhere. Setting a null label clears both targets.
void taskmessage_setdisplay(WSCbase* label);
// The path of a Unix-domain datagram socket of another program; null or "" clears it.
void taskmessage_setdisplay_anotherwindow(const char* socket_path);
// Formats the text (at most 1023 bytes are kept) and shows it with _taskmessage; 0 without a
// target, without formatting.
long taskmessage(long wait, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Shows text: in the label ("labelString", under the GUI lock), answering 0; or as one datagram
// to the other program: the tag 0x4B544D47, the text's length with its NUL (both 32-bit little
// endian) and the text with its NUL, answering 1 when it was delivered, else 0 (the send never
// waits for a full receiver). With a wait of 1 or more it then sleeps that many milliseconds and
// answers 0.
long _taskmessage(long wait, const char* text);

// For each descendant of widget that is not an internal object (the widget itself untouched):
// saves its own sensitivity ("sensbk") and sets it; restores the one saved.
void setSensitive_recursive(WSCbase* widget, unsigned char sensitivity);
void restoreSensitive_recursive(WSCbase* widget);
// The same with the visibility ("visibk").
void setVisible_recursive(WSCbase* widget, unsigned char visibility);
void restoreVisible_recursive(WSCbase* widget);

// Runs the procedures named name on widget, then on each of its descendants that is not an
// internal object, as they were when the walk began (one deleted meanwhile is skipped).
void exec_ep(WSCbase* widget, const char* name);

// Windows saved by the toolkit cannot be loaded: this toolkit has no window-file format, so the
// answer is always null.
WSCbase* loadwindow(const char* name);

// The program's log, get_datadir() + "syslog", opened on the first call and kept for the run.
// Any logger that cannot open its file says so in a message box titled with the path.
Logger* log();

// A busy scope: while one lives, is_sys_now_working() is true and the wait cursor shows. Scopes
// nest; each gives back the cursor it found, so the one in force before the outermost comes
// back when that ends.
class _Class_SysNowWorking_ {
 public:
  _Class_SysNowWorking_();
  ~_Class_SysNowWorking_();
  _Class_SysNowWorking_(const _Class_SysNowWorking_&) = delete;
  _Class_SysNowWorking_& operator=(const _Class_SysNowWorking_&) = delete;

  static bool is_sys_now_working();

 private:
  platform::toolkit::MouseCursor previous_;
};

// The exit guard: a count of reasons not to exit, raised and lowered in pairs by the caller.
void disallow_application_exit();
void allow_application_exit();
// True when the count is 0.
bool can_application_exit();

// Gives the record database its services of the GUI loop: its deferred calls go to set_timer,
// its progress texts to taskmessage (with their pause). A program calls it once at start-up;
// until then the database closes its files at once and shows no progress.
void connect_database_hooks();

// Called by a program at start-up: a log file that cannot be opened is reported in a message
// box (titled with its path, "failed") instead of on standard error. Not done at library load,
// so that a program or test without the GUI loop never meets a modal box it cannot answer.
void connect_log_report();

// Hides widget; registered as the procedure function "KAV_object_hide".
void KAV_object_hide(WSCbase* widget);

// ---- Message dialogs and the message window ------------------------------------------------
// Three modal message dialogs with one, two or three buttons, sized to their text and placed
// near the pointer, or, when one follows within 1 ms on the close of another, with its
// bottom-right corner where the other's was. Each form is made on first use and kept (made
// again should it have been deleted). Statuses: 1 OK, 2 No, 0 Cancel or closed otherwise. A
// null title is an empty one.

class WSCdialog;

int messagebox_Ok(const char* title, const char* text, const char* ok);
// 1 for the first button, 2 for the second (which sits on the Cancel place).
int messagebox_OkNo(const char* title, const char* text, const char* ok, const char* no);
int messagebox_OkCancel(const char* title, const char* text, const char* ok, const char* cancel);
int messagebox_OkNoCancel(const char* title, const char* text, const char* ok, const char* no,
                          const char* cancel);
// Lays out and places the dialog, runs it modally and remembers where it closed.
int _messagebox_popup(WSCdialog* dialog, WSCbase* label, int buttons, const char* title,
                      const char* text);
// The text to show and the dialog's size: at least 90 px a button + 40 (and 250), or the
// title's width + 90; a line of the label font's height per line + 70 (at least 100). A text of
// several lines has every line padded with spaces to the longest's byte length, and the width
// follows the first line.
std::string reform_text(const char* title, const char* text, int buttons, short font, int& width,
                        int& height);

// Shows text in the message window, centred over near (or the screen), for ms milliseconds;
// the window stays while any shown text's time has not run out, with the newest text.
void show_messagewnd(const char* text, long ms, WSCbase* near = nullptr);
void _hidemsgwnd();
bool messagewnd_now_showing();

// ---- File selection -----------------------------------------------------------------------
// The desktop's file chooser with a history: under a history key the chooser starts in the
// folder of the file last chosen under that key, with its name proposed, also in a later run
// (the record database get_datadir() + "fselect_hist": one record per key, its data the path
// and a NUL); a key without a record, or a null key, starts where the last choice of this run
// was. The filter is "*." + ext, and a name chosen without an extension gets "." + ext. The path
// chosen is used and given back as chosen; it is remembered and proposed in its plain form: its
// folder resolved by the system (no symbolic links, "." or ".." parts), or, when the folder is
// not there, made plain as lexically_normal does ("/a/sub/../b.conf" is "/a/b.conf"). While the
// chooser is up an empty modal dialog ("tmpdlg") keeps input from the toolkit's windows; timers
// go on running. True with the chosen path in path; false when cancelled, path, history and the
// memory of this run then unchanged. The chooser is not tied to parent (it may be null).
//
// A caller that gives `use` has the chosen path used before it is remembered: `use` runs once the
// chooser is gone, and when it answers false (the file could not be written or read) the history
// and the memory of this run keep what they had, so the next chooser does not propose that file;
// the result is then false, with the chosen path in path.

class WSCwindow;

using FileUse = std::function<bool(const std::string& path)>;

bool fileselect_openfile(const char* key, WSCwindow* parent, const std::string& title,
                         const std::string& ext, std::string& path, const FileUse& use = {});
bool fileselect_savefile(const char* key, WSCwindow* parent, const std::string& title,
                         const std::string& ext, std::string& path, const FileUse& use = {});
// The open chooser for mode "open", the save chooser for any other mode.
bool __win_fselect(const char* key, WSCwindow* parent, const std::string& mode,
                   const std::string& title, const std::string& ext, std::string& path,
                   const FileUse& use = {});
// Splits path after its last "/": the folder with its "/" (empty without one) and the file name.
void split(const std::string& path, std::string& directory, std::string& file);
// Test seam: closes the history database and forgets the last path, as at start-up.
void reset_fileselect();

// ---- Input boxes ------------------------------------------------------------------------
// One modal dialog, the form "inputdial" (made on first use and kept, made again should it have
// been deleted), asks for one line of text or a password: a message, a text field (at most 256
// characters) or a password field, only one of them shown and focused, OK "確定" and Cancel
// "キャンセル" (greyed when cancel is false). The dialog goes near the pointer. Statuses: 1 OK,
// 0 Cancel or closed otherwise; on 1 result gets the text, else it is left as it was. The text
// field starts with initial and its cursor after its last character.

class WSCvifield;

// The input method is on while the text field has the focus.
int inputbox(const char* title, const char* message, std::string& result, bool cancel,
             const char* initial);
// The input method is off while the text field has the focus.
int inputbox_ascii(const char* title, const char* message, std::string& result, bool cancel,
                   const char* initial);
int do_inputbox(const char* title, const char* message, std::string& result, bool cancel,
                const char* initial);
// A password: the password field starts with initial.
int pwinputbox(const char* title, const char* message, std::string& result, bool cancel,
               const char* initial);
// Makes the form when needed, sets the title and the message, hides both fields, sets Cancel.
void _init_inputdial(const char* title, const char* message, bool cancel);
// Procedure functions: the text field's focus change opens or closes its input method (tried
// again every 10 ms, at most five times, while the field's window is not made yet); the
// dialog's visible change focuses the field of its "type" ("text" or "password").
void inputbox_fep_manip(WSCbase* field);
void KAV_inputdial_popuped(WSCbase* dialog);
// The form's widgets; null until it is made (tests look at them).
WSCdialog* inputdial_dialog();
WSCvifield* inputdial_field(bool password);

// The global key hook that lets every key go on (1). A temporary global key hook puts it back
// (WSGIappKeyboard()->setGlobalKeyHook) when it is done.
long _default_keyhook(long key, unsigned char pressed);
WSDkeyboard::KeyHook get_default_keyhook();

#endif  // TELMAR_KAV_COMMON_H
