// The desktop services the toolkit gives programs: choosing a file, a plain alert, and opening a
// file or address with the desktop's own program.
//
// Choosing and alerting go to a provider: the drawing backend installs one that draws its own
// dialogs, a test installs `ScriptedDesktop`. Without a provider, choosing answers no file and an
// alert is written to standard error. Everything here belongs to the GUI thread.
#ifndef PLATFORM_TOOLKIT_SERVICES_H
#define PLATFORM_TOOLKIT_SERVICES_H

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class WSCbase;

namespace platform::toolkit {

// What a file dialog is asked: texts are in the default encoding, paths are bytes.
struct FileRequest {
  bool save = false;    // a file to write (else one to read)
  std::string title;
  std::string folder;   // where the dialog starts; empty: the current folder
  std::string file;     // the name it proposes; may be empty
  std::string pattern;  // a file name pattern such as "*.csv"; empty: every file
};

class DesktopServices {
 public:
  virtual ~DesktopServices() = default;
  // The path the user chose; none when the dialog was cancelled, or once the program is ending
  // (loop.h). The loop and the timers keep running while the dialog is up.
  virtual std::optional<std::string> choose_file(const FileRequest& request) = 0;
  // Shows `text` under `title` with one button and returns when it is dismissed.
  virtual void alert(const std::string& title, const std::string& text) = 0;
};

// Installs the provider (null: none). The caller keeps it alive while installed.
void set_desktop_services(DesktopServices* provider);
DesktopServices* desktop_services();

// Through the provider, as described above.
std::optional<std::string> choose_file(const FileRequest& request);
void alert(const std::string& title, const std::string& text);

// A provider that answers from a script: each `choose_file` takes the next queued answer (none
// when the script is empty) and every request and alert is recorded.
class ScriptedDesktop : public DesktopServices {
 public:
  std::optional<std::string> choose_file(const FileRequest& request) override;
  void alert(const std::string& title, const std::string& text) override;

  std::deque<std::optional<std::string>> answers;
  std::vector<FileRequest> requests;
  std::vector<std::pair<std::string, std::string>> alerts;  // title, text
};

// Opens `target` (a path or an address) with the desktop: starts the program `xdg-open`, found on
// PATH, with `target` as its only argument; no shell reads the target. The child is reaped off
// the GUI thread; when it cannot be started or exits with a status other than 0,
// `on_failure(reason)` runs once, on the GUI thread (dropped when `target_object`, if given, is
// deleted first).
void shell_open(const std::string& target, std::function<void(const std::string&)> on_failure,
                WSCbase* target_object = nullptr);
// How many programs started by `shell_open` have not been reaped and reported yet.
std::size_t shell_open_pending();

}  // namespace platform::toolkit

#endif  // PLATFORM_TOOLKIT_SERVICES_H
