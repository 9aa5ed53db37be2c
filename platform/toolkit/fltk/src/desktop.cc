// The desktop services drawn by FLTK: its own file chooser and a plain alert. Both run FLTK's
// loop, in which the model's timers and posts go on running (display.cc); once the program is
// ending, the chooser ends as cancelled and the alerts (the chooser's own too) are hidden.
#include <FL/Fl.H>
#include <FL/Fl_File_Chooser.H>
#include <FL/Fl_File_Input.H>
#include <FL/Fl_Window.H>
#include <FL/fl_ask.H>

#include <algorithm>
#include <filesystem>
#include <string>

#include "internal.h"
#include "platform/toolkit/fltk.h"
#include "platform/toolkit/loop.h"

namespace platform::toolkit::fltk {
namespace {

// The first file input inside `group`, depth first.
Fl_File_Input* file_input_in(Fl_Group* group) {
  for (int i = 0; i < group->children(); ++i) {
    Fl_Widget* w = group->child(i);
    if (auto* in = dynamic_cast<Fl_File_Input*>(w)) return in;
    if (auto* g = w->as_group())
      if (Fl_File_Input* in = file_input_in(g)) return in;
  }
  return nullptr;
}

// The chooser's own handling of its name field, and the chooser: the path in the field is made
// what the user meant before the chooser reads it (path_entered).
struct NameEntry {
  Fl_Callback* callback = nullptr;
  void* data = nullptr;
  Fl_File_Chooser* chooser = nullptr;
};

// The path meant by the name field's text `typed` in the chooser showing `folder` (FLTK names the
// root "" or "/"). A path typed over the proposed name follows the folder and its "/": an absolute
// one stands from its root, so "FOLDER//x/y" is "/x/y". A relative path typed in the emptied
// field is made absolute in the folder (FLTK would take it in the program's working folder).
std::string path_entered(const std::string& folder, const std::string& typed) {
  const std::string shown = folder.empty() || folder.back() != '/' ? folder + "/" : folder;
  if (typed.size() > shown.size() && typed.compare(0, shown.size(), shown) == 0 &&
      typed[shown.size()] == '/')
    return typed.substr(shown.size());
  if (!typed.empty() && typed[0] != '/' && typed[0] != '~') return shown + typed;
  return typed;
}

void name_entered(Fl_Widget* widget, void* data) {
  const auto* entry = static_cast<const NameEntry*>(data);
  auto* in = static_cast<Fl_Input*>(widget);
  const char* folder = entry->chooser->directory();
  const std::string path = path_entered(folder ? folder : "", in->value());
  if (path != in->value()) in->value(path.c_str());
  entry->callback(widget, entry->data);
}

// In the chooser titled `title`, just shown: its name field gets the keyboard with the proposed
// name `file` selected after its folder (the cursor after the folder when there is none), so that
// what the user types replaces the name and never mixes into the path; the field is read on
// Enter, through `entry`.
void select_name(const std::string& title, const std::string& file, NameEntry& entry) {
  for (Fl_Window* w = Fl::first_window(); w; w = Fl::next_window(w)) {
    if (!w->label() || title != w->label()) continue;
    Fl_File_Input* in = file_input_in(w);
    if (!in) return;
    const int end = in->size();
    const int name = std::max(0, end - static_cast<int>(file.size()));
    in->take_focus();
    in->position(end, file.empty() ? end : name);
    // The chooser reads the name when Enter is pressed, not at each key: it would change folders
    // and rewrite the field while a path is being typed, mixing the folder into it.
    in->when(FL_WHEN_ENTER_KEY_ALWAYS);
    entry.callback = in->callback();
    entry.data = in->user_data();
    in->callback(name_entered, &entry);
    return;
  }
}

// Shows the chooser with no loop run inside: FLTK's show() previews the proposed file, and the
// preview runs the event loop (timers, typing) while the name field does not yet have the
// keyboard nor the proposed name selected; keys typed then are lost or taken as the chooser's
// shortcuts. The preview is switched off only while the window comes up.
void show_without_preview(Fl_File_Chooser& chooser) {
  const int preview = chooser.preview();
  chooser.previewButton->value(0);
  chooser.show();
  chooser.previewButton->value(preview);
}

// The path the chooser starts at: the request's file in its folder, in plain form. The name field
// shows it as given, and a path typed over the proposed name is read after the folder the chooser
// shows, which FLTK makes plain only in part ("a/sub/.." is "a", "a//b" stays): the two must be
// the same text for an absolute path typed over the name to be found (path_entered).
std::string proposal(const FileRequest& request) {
  std::string start = request.folder;
  if (!start.empty() && start.back() != '/') start += '/';
  start += request.file;
  return std::filesystem::path(start).lexically_normal().string();
}

class FltkDesktop : public DesktopServices {
 public:
  std::optional<std::string> choose_file(const FileRequest& request) override {
    if (ending()) return std::nullopt;
    const std::string start = proposal(request);
    std::string title = to_utf8(request.title);
    Fl_File_Chooser chooser(start.empty() ? "." : start.c_str(),
                            request.pattern.empty() ? "*" : request.pattern.c_str(),
                            request.save ? Fl_File_Chooser::CREATE : Fl_File_Chooser::SINGLE,
                            title.c_str());
    show_without_preview(chooser);
    NameEntry entry;
    entry.chooser = &chooser;
    select_name(title, request.file, entry);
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
