// File selection with a history of the last path chosen under each key.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/toolkit.h"
#include "platform/toolkit/services.h"
#include "telmar/KAV-common.h"
#include "telmar/KAV-database.h"
#include "telmar/KAV-sysdep.h"

namespace {

struct History {
  std::unique_ptr<DBaccessBase> db;  // opened on the first selection
  std::string prev_fselect_path;     // the last path chosen in this run, under any key
  bool prev_fselect_path_valid = false;
};

// Made on first use, so it goes before the database's own statics at exit.
History& history() {
  static History state;
  return state;
}

// A name without an extension gets "." + ext, as a typed one does in the desktop's dialogs.
std::string with_default_extension(const std::string& path, const std::string& ext) {
  const std::string name = path.substr(path.rfind('/') + 1);
  if (ext.empty() || name.empty() || name.find('.') != std::string::npos) return path;
  return path + "." + ext;
}

// The form in which a path used is remembered and proposed: its folder as the system resolves it
// (no symbolic links, no "." or ".." parts), and its name. It names the very file used, also when
// a symbolic link stands before a ".." in the path, and it is the folder the chooser shows, over
// which an absolute path typed is read. A folder that is not there is made plain lexically.
std::string plain(const std::string& path) {
  std::string folder, file;
  split(path, folder, file);
  std::error_code error;
  const std::filesystem::path real =
      std::filesystem::canonical(folder.empty() ? "." : folder, error) / file;
  return (error ? std::filesystem::path(path) : real).lexically_normal().string();
}

// An empty modal dialog of no size: the backend shows no window for it, but while it is the
// modal client no input reaches the toolkit's windows.
class InputBlock {
 public:
  InputBlock() : saved_modal_(WSGIappDev()->getModalClient()) {
    WSCbase* dialog = WSCbase::getNewInstance("WSCbaseDialog", nullptr, "tmpdlg");
    dialog->initialize();
    dialog->setPropertyV("modal", true);
    dialog->setPropertyV("width", 0);
    dialog->setPropertyV("height", 0);
    dialog->setPropertyV("titleBar", 6);
    dialog->setVisible(true);
    WSGIappDev()->setModalClient(dialog);
    dialog_ = WSChandle<WSCbase>(dialog);
  }
  ~InputBlock() {
    WSCbase* dialog = dialog_.get();
    if (!dialog) return;
    if (WSGIappDev()->getModalClient() == dialog) WSGIappDev()->setModalClient(saved_modal_.get());
    dialog->setVisible(false);
    WSGFdestroyWindow(dialog);
  }
  InputBlock(const InputBlock&) = delete;
  InputBlock& operator=(const InputBlock&) = delete;

 private:
  WSChandle<WSCbase> saved_modal_;
  WSChandle<WSCbase> dialog_;
};

}  // namespace

void split(const std::string& path, std::string& directory, std::string& file) {
  const std::size_t cut = path.rfind('/') + 1;  // 0 without a "/"
  directory = path.substr(0, cut);
  file = path.substr(cut);
}

bool __win_fselect(const char* key, WSCwindow*, const std::string& mode, const std::string& title,
                   const std::string& ext, std::string& path, const FileUse& use) {
  History& state = history();
  if (!state.db)
    state.db = std::make_unique<DBaccessBase>(get_datadir() + "fselect_hist",
                                              "FileselectHistoryDB", 0, 0);
  const int key_length = key ? static_cast<int>(std::strlen(key)) : 0;

  platform::toolkit::FileRequest request;
  if (database_record record; key && state.db->read_record(key_length, key, &record)) {
    // The stored path ends at its NUL, or with the data when it has none.
    const auto end = std::find(record.data.begin(), record.data.end(), '\0');
    split(std::string(record.data.begin(), end), request.folder, request.file);
  }
  if (request.folder.empty() && state.prev_fselect_path_valid)
    split(state.prev_fselect_path, request.folder, request.file);
  request.save = mode != "open";
  request.title = title;
  request.pattern = "*." + ext;

  std::optional<std::string> chosen;
  {
    InputBlock block;
    chosen = platform::toolkit::choose_file(request);
  }
  if (!chosen) return false;
  // The path as chosen is the one used: where a symbolic link stands before a "..", its plain
  // form would name another file.
  path = with_default_extension(*chosen, ext);
  if (use && !use(path)) return false;
  state.prev_fselect_path = plain(path);
  state.prev_fselect_path_valid = true;
  if (key) {
    database_record record;
    record.key.assign(key, key + key_length);
    record.data.assign(state.prev_fselect_path.begin(), state.prev_fselect_path.end());
    record.data.push_back('\0');
    state.db->write_record(record);
    state.db->sleep();
  }
  return true;
}

bool fileselect_openfile(const char* key, WSCwindow* parent, const std::string& title,
                         const std::string& ext, std::string& path, const FileUse& use) {
  return __win_fselect(key, parent, "open", title, ext, path, use);
}

bool fileselect_savefile(const char* key, WSCwindow* parent, const std::string& title,
                         const std::string& ext, std::string& path, const FileUse& use) {
  return __win_fselect(key, parent, "save", title, ext, path, use);
}

void reset_fileselect() { history() = History(); }
