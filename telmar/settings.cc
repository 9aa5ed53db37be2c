#include "settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "control.h"
#include "form.h"
#include "guitar.h"
#include "keyboard.h"
#include "platform/sys.h"
#include "platform/toolkit/loop.h"
#include "platform/toolkit/text.h"
#include "telmar/KAV-common.h"
#include "telmar/KAV-csv.h"
#include "telmar/KAV-sysdep.h"
#include "telmar/KAV-wrapper.h"

namespace {

constexpr const char* kHistoryKey = "telmar";
constexpr const char* kExtension = "conf";
constexpr std::size_t kNameChars = 32;  // what a name field takes, a two-byte character as one
// The longest a load applies lines before the loop gets a turn (its timers, input, drawing).
constexpr auto kSlice = std::chrono::milliseconds(20);

// What a load does to a widget once it ends: sets its value, runs its WSEV_ACTIVATE procedures,
// or redraws a grid.
enum class Deferred { set_value, activate, update };
struct Step {
  WSChandle<WSCbase> widget;
  Deferred what;
  long value = 0;
};

// A load in progress: its file, the number of the line it reads next, and what runs when it
// ends, each step once, values first (each widget's last), then the rest in the order asked.
struct Load {
  std::FILE* file = nullptr;
  int line = 1;
  bool unreadable = false;
  std::vector<Step> values, procedures;

  void defer(WSCbase* widget, Deferred what, long value = 0) {
    std::vector<Step>& steps = what == Deferred::set_value ? values : procedures;
    for (Step& s : steps)
      if (s.widget.get() == widget && s.what == what) {
        s.value = value;
        return;
      }
    steps.push_back({WSChandle<WSCbase>(widget), what, value});
  }
  void finish() {
    for (const std::vector<Step>* steps : {&values, &procedures})
      for (const Step& s : *steps) {
        if (!s.widget) continue;
        if (s.what == Deferred::set_value)
          s.widget->setPropertyV("value", s.value);
        else if (s.what == Deferred::activate)
          s.widget->execProcedure(WSEV_ACTIVATE);
        else
          static_cast<WSCgrid*>(s.widget.get())->update();
      }
  }
};
Load* loading = nullptr;

void error_box(const std::string& text) { messagebox_Ok("Error", text.c_str(), "Ok"); }

// The box of a file that could not be opened or written: `what`, the system's reason for `error`
// and the file, as the user chose it.
void file_error_box(const char* what, int error, const std::string& path) {
  error_box(std::string(what) + std::strerror(error) + " (" + path + ")");
}

std::string folder_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The mode a new file at `path` gets: the old file's, or what "w" would give.
mode_t mode_for(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return st.st_mode & 07777;
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

constexpr const char* kTempPrefix = ".telmar-settings-";
// As many symbolic links as the system follows in one name before it gives up (ELOOP).
constexpr int kMaxLinkHops = 40;

// Writes every line of the settings; false when the stream reports an error.
bool write_lines(std::FILE* f) {
  const std::list<std::string> names = {input_devname->getString(), output_devname->getString()};
  std::list<std::string> devid = {"devid"};
  devid.insert(devid.end(), names.begin(), names.end());
  if (CSV::write(f, devid)) return false;
  ctl_save(f);
  gk_save(f);
  kbd_save(f);
  return std::fflush(f) == 0 && !std::ferror(f);
}

void apply_devid(std::list<std::string>& fields) {
  fields.pop_front();
  WSCbase* const targets[2] = {input_devname, output_devname};
  for (WSCbase* target : targets) {
    if (fields.empty()) return;
    std::string name = fields.front();
    fields.pop_front();
    std::size_t end = 0;
    for (std::size_t n = 0; n < kNameChars && end < name.size(); ++n)
      end += platform::toolkit::char_length(name, end);
    name.resize(end);
    Wrapper(target).labelstring(name);
  }
}

// Reads one line as CSV::read does, and drops the carriage return of a CR LF line end, as a
// file read in text mode has none. Only a bare last field can hold it: a quoted one ends at its
// closing quote, and the blanks after that are skipped. A carriage return inside quotes, or at
// the end of the file, is text.
bool read_line(std::FILE* f, std::list<std::string>& fields) {
  fields.clear();
  std::string field;
  for (;;) {
    const int first = std::getc(f);
    if (first != EOF) std::ungetc(first, f);
    if (!CSV::getfield(f, field)) return false;
    const int end = std::getc(f);
    if (end == '\n' && first != '"' && !field.empty() && field.back() == '\r') field.pop_back();
    fields.push_back(std::move(field));
    if (end != ',') return end == '\n' || end == EOF;
  }
}

void apply(std::list<std::string>& fields) {
  if (fields.empty()) return;
  const std::string kind = fields.front();
  if (kind == "ctl")
    ctl_load(fields);
  else if (kind == "gk")
    gk_load(fields);
  else if (kind == "kbd")
    kbd_load(fields);
  else if (kind == "devid")
    apply_devid(fields);
}

// Applies lines for one slice of time; false at the end of the file or at a line that cannot be
// read (`unreadable` then set).
bool apply_slice(Load& load) {
  const platform::sys::TimePoint until = platform::sys::now() + kSlice;
  std::list<std::string> fields;
  do {
    const int c = std::getc(load.file);
    if (c == EOF) return false;
    std::ungetc(c, load.file);
    if (!read_line(load.file, fields)) {
      load.unreadable = true;
      return false;
    }
    apply(fields);
    ++load.line;
  } while (platform::sys::now() < until);
  return true;
}

// Lets the loop run once: until a turn scheduled after what is due now comes, or the program is
// ending.
void give_loop_a_turn() {
  auto turn = std::make_shared<bool>(false);
  platform::toolkit::post_after(std::chrono::milliseconds(1), [turn] { *turn = true; });
  platform::toolkit::run_while([&] { return !*turn && !platform::toolkit::ending(); });
}

}  // namespace

void set_when_loaded(WSCbase* widget, long value) {
  if (loading)
    loading->defer(widget, Deferred::set_value, value);
  else
    widget->setPropertyV("value", value);
}

void activate_when_loaded(WSCbase* widget) {
  if (loading)
    loading->defer(widget, Deferred::activate);
  else
    widget->execProcedure(WSEV_ACTIVATE);
}

void update_when_loaded(WSCgrid* grid) {
  if (loading)
    loading->defer(grid, Deferred::update);
  else
    grid->update();
}

int decimal_field(const std::string& field) {
  const long v = std::strtol(field.c_str(), nullptr, 10);
  return static_cast<int>(std::clamp<long>(v, INT_MIN, INT_MAX));
}

std::string settings_field(const std::string& text) {
  if (text.find_first_of(",\n\r\"") == std::string::npos) return text;
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + '"';
}

// The file that `path` names through its symbolic links, as opening it for writing would reach:
// a save replaces that file, so that a link stays a link. False, with errno set, when the links
// loop or a target is too long to read.
bool file_behind_links(const std::string& path, std::string& file) {
  // The system counts the links in the folders of the name too: a name it cannot follow is
  // refused here, not saved to and then never loaded.
  struct stat st;
  if (stat(path.c_str(), &st) != 0 && errno == ELOOP) return false;
  file = path;
  for (int hops = 0; hops <= kMaxLinkHops; ++hops) {  // each link, then the file itself
    char target[PATH_MAX];
    const ssize_t n = readlink(file.c_str(), target, sizeof target);
    if (n < 0) return true;  // no link: opening it would say what else is wrong
    if (n == static_cast<ssize_t>(sizeof target)) {
      errno = ENAMETOOLONG;
      return false;
    }
    const std::string to(target, n);
    file = to.front() == '/' ? to : folder_of(file) + "/" + to;
  }
  errno = ELOOP;
  return false;
}

bool save_settings(const std::string& path) {
  std::string file;
  if (!file_behind_links(path, file)) {
    file_error_box("Could not open file: ", errno, path);
    return false;
  }
  const std::string folder = folder_of(file);
  // What saves into the folder left when their process was killed midway.
  remove_files_of_gone_processes(folder, kTempPrefix);
  std::string temp = folder + "/" + kTempPrefix + std::to_string(getpid()) + "-XXXXXX";
  const int fd = mkstemp(temp.data());
  if (fd < 0) {
    file_error_box("Could not open file: ", errno, path);
    return false;
  }
  int error = 0;
  std::FILE* f = fchmod(fd, mode_for(file)) == 0 ? fdopen(fd, "w") : nullptr;
  if (!f) {
    error = errno;
    close(fd);
  } else {
    errno = 0;
    const bool written = write_lines(f);
    if (!written) error = errno ? errno : EIO;
    if (written && fsync(fileno(f)) != 0) error = errno;
    if (std::fclose(f) != 0 && error == 0) error = errno ? errno : EIO;
  }
  if (error == 0 && std::rename(temp.c_str(), file.c_str()) != 0) error = errno;
  if (error != 0) {
    unlink(temp.c_str());
    file_error_box("Could not write file: ", error, path);
    return false;
  }
  return true;
}

bool load_settings(const std::string& path) {
  if (loading) return false;
  std::FILE* f = std::fopen(path.c_str(), "r");
  if (!f) {
    file_error_box("Could not open file: ", errno, path);
    return false;
  }
  kbd_stop_latched();
  gk_stop_latched();
  Load load;
  load.file = f;
  loading = &load;
  while (apply_slice(load)) {
    give_loop_a_turn();
    if (platform::toolkit::ending()) break;
  }
  loading = nullptr;
  std::fclose(f);
  load.finish();
  if (load.unreadable) {
    char text[48];
    std::snprintf(text, sizeof text, "Could not read line %d", load.line);
    error_box(text);
  }
  return true;
}

void save(WSCbase*) {
  std::string path;
  fileselect_savefile(kHistoryKey, mainwin, "Save settings", kExtension, path, save_settings);
}

void load(WSCbase*) {
  if (loading) return;
  std::string path;
  fileselect_openfile(kHistoryKey, mainwin, "Load settings", kExtension, path, load_settings);
}
