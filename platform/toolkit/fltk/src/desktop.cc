// The desktop services drawn by FLTK: its own file chooser and a plain alert. Both run FLTK's
// loop, in which the model's timers and posts go on running (display.cc); the chooser ends as
// cancelled once the program is ending.
#include <FL/Fl.H>
#include <FL/Fl_File_Chooser.H>
#include <FL/fl_ask.H>

#include "internal.h"
#include "platform/toolkit/fltk.h"
#include "platform/toolkit/loop.h"

namespace platform::toolkit::fltk {
namespace {

class FltkDesktop : public DesktopServices {
 public:
  std::optional<std::string> choose_file(const FileRequest& request) override {
    if (ending()) return std::nullopt;
    std::string start = request.folder;
    if (!start.empty() && start.back() != '/') start += '/';
    start += request.file;
    std::string title = to_utf8(request.title);
    Fl_File_Chooser chooser(start.empty() ? "." : start.c_str(),
                            request.pattern.empty() ? "*" : request.pattern.c_str(),
                            request.save ? Fl_File_Chooser::CREATE : Fl_File_Chooser::SINGLE,
                            title.c_str());
    chooser.show();
    while (chooser.shown() && !ending()) Fl::wait();
    if (ending()) {
      chooser.hide();
      return std::nullopt;
    }
    if (chooser.count() < 1 || !chooser.value()) return std::nullopt;
    return std::string(chooser.value());
  }

  void alert(const std::string& title, const std::string& text) override {
    std::string t = to_utf8(title), body = to_utf8(text);
    fl_message_title(t.c_str());
    fl_alert("%s", body.c_str());
  }
};

}  // namespace

DesktopServices& desktop() {
  static FltkDesktop provider;
  return provider;
}

}  // namespace platform::toolkit::fltk
