// KAV-sysdep: the library's layer over the operating system: the program's folder, the per-user
// data folder, a private temporary folder with unique file names, file and folder tests, the
// input method of a focused widget, and taking the close, minimise and maximise controls away
// from a window.
//
// Paths are byte strings; an absolute path begins with "/". Folders the library makes are
// created with mode 0700. All functions run on the GUI thread.
#ifndef TELMAR_KAV_SYSDEP_H
#define TELMAR_KAV_SYSDEP_H

#include <string>

class WSCbase;

// The folder of the running executable (/proc/self/exe), ending with "/"; empty when it cannot be
// read.
std::string __get_program_home();
// The same, found once and then kept for the whole run.
std::string get_program_home();
// Test seam: makes get_program_home() answer folder (ending with "/"); null restores the
// executable's folder.
void set_program_home(const char* folder);

// The data path for name: the data home, "/", name, ".", then the program folder with every ":"
// turned into "-" and every "\" and "/" into "_", so each installation has its own. The data home
// is $XDG_DATA_HOME, else $HOME/.local/share (each only when set to an absolute path), else the
// program folder without its final "/". Example: data home /x, program folder /p/q/, name db:
// /x/db._p_q_
std::string __datadir_path(const char* name);
// The library's own folder for its files (file-selection history, log):
// __datadir_path(<the executable's file name>) + "/", created with its missing parents on first
// use.
std::string get_datadir();

// Creates the folder path (mode 0700; its parent must exist): true when it was created.
bool createdir(const std::string& path);
// True when path names an existing regular file / an existing folder (symbolic links followed).
bool file_exists(const std::string& path);
bool directory_exists(const std::string& path);
// Copies the regular file source to destination, replacing a file there, with source's
// permissions: true on success. The copy goes to a new file beside destination, renamed over it
// once whole, so on failure destination is unchanged and nothing is left. A busy scope
// (_Class_SysNowWorking_) is held meanwhile.
bool copyfile(const std::string& source, const std::string& destination);

// Paths need no correction: the path unchanged.
std::string correct_path(const char* path);
std::string correct_path(const std::string& path);
// The native and the library's character sets of paths are the same: the text unchanged.
std::string nativeencode_to_defaultencode(const std::string& text);
std::string defaultencode_to_nativeencode(const std::string& text);

// The library's platform generation: 6, the newest it knows, so that the temporary folder goes
// to the data home.
int __win_version_major();
bool __xp_or_later_p();     // a generation of 5 or more
bool __vista_or_later_p();  // a generation of 6 or more

// Makes the temporary folder __datadir_path("tmp") (whatever the name; with its missing
// parents) and remembers it, ending with "/", for get_tempdir. An existing one that is a symbolic
// link, not a folder, or not owned by the user is refused: nothing is remembered.
void create_tempdir(const char* name);
// The temporary folder, ending with "/"; empty before create_tempdir or when it was refused.
std::string get_tempdir();
// A new path in the temporary folder (made first when there is none): the folder, the current
// time in seconds, "-", a counter from 1 for the run, ".", ext. Empty when there is no
// temporary folder. Open such a path with O_CREAT | O_EXCL: the name is unique, not secret.
std::string get_tempfilepath(const std::string& ext);
// Test seam: forgets the temporary folder and restarts the counter, as at start-up.
void reset_tempdir();

// Removes the folder path with everything in it, innermost folders first. Symbolic links inside
// are removed, never followed; a path that is not a folder (a link to one included) is left
// alone. What cannot be removed stays, unreported.
void delete_directory(const std::string& path);
// Removes the temporary folder when one was made; get_tempdir() keeps its value.
void delete_tempfiles();
// Removes from folder the regular files named prefix, a process id, "-" and more whose process
// no longer runs: what writers killed midway left. Those of running processes stay.
void remove_files_of_gone_processes(const std::string& folder, const char* prefix);

// ---- Input method and window controls ------------------------------------------------------
// These act on the window system's state as the toolkit model records it, which the FLTK backend
// applies: a window's disabled controls leave its Motif window-manager hints, and while a field
// whose input method is closed has the focus, the desktop's input method is switched off (a
// program cannot open or close its conversion there). Native windows are named by their native
// ids (0: none).

// Opens (true) or closes the input method of widget's native window; nothing while the widget
// has none.
void fep_set_status(WSCbase* widget, bool open);
// Opens it when widget has the focus or the special focus.
void fep_on_in_focused(WSCbase* widget);
// Closes it when widget has the focus.
void fep_off_in_focused(WSCbase* widget);

// For a window: the native id of its top-level window, 0 while that has none; 0 for any other
// widget.
long get_toplevel(WSCbase* widget);
// Takes from the window whose native id is hwnd the controls of the style bits given: 0x20000
// its minimise control, 0x10000 its maximise control. Other bits, and an id no window has,
// change nothing.
void wndstyle_disable(long hwnd, long bits);
// Each of these acts only on a shown window, and only once the window has its native window:
// until then it tries again every 50 ms, while the window is shown and exists. A widget that is
// hidden, or no window, is left alone.
// Disables the close control of the window's top-level window; once done, the window's variant
// data "_ISCB_FLAG_" is 1 and later calls do nothing.
void invalidate_system_close_button(WSCbase* widget);
// Disables the minimise control; the minimise and the maximise controls.
void invalidate_system_minimize_button(WSCbase* widget);
void invalidate_system_minmax_button(WSCbase* widget);
// Does nothing: the window keeps its frame.
void invalidate_thickframe(WSCbase* widget);

#endif  // TELMAR_KAV_SYSDEP_H
