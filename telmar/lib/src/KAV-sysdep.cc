#include "telmar/KAV-sysdep.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/toolkit/input.h"
#include "platform/toolkit/window_state.h"
#include "telmar/KAV-common.h"
#include "telmar/KAV-days.h"
#include "telmar/KAV-wrapper.h"

namespace {

std::string injected_program_home;
std::string tmpdir_path;
int uniquenum = 0;

// The running executable's path, empty when it cannot be read.
std::string executable_path() {
  std::vector<char> buffer(PATH_MAX);
  for (;;) {
    const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return "";
    if (static_cast<std::size_t>(n) < buffer.size()) return std::string(buffer.data(), n);
    buffer.resize(buffer.size() * 2);
  }
}

// An environment variable naming an absolute path, or empty.
std::string absolute_env(const char* name) {
  const char* value = std::getenv(name);
  return value && value[0] == '/' ? value : "";
}

std::string data_home() {
  std::string home = absolute_env("XDG_DATA_HOME");
  if (!home.empty()) return home;
  home = absolute_env("HOME");
  if (!home.empty()) return home + "/.local/share";
  home = get_program_home();
  if (!home.empty()) home.pop_back();
  return home;
}

// Creates path and its missing parents (mode 0700): true when path is a folder afterwards.
bool make_folders(const std::string& path) {
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1))
    mkdir(path.substr(0, slash).c_str(), 0700);
  mkdir(path.c_str(), 0700);
  return directory_exists(path);
}

// The file-type bits of path's mode (links followed), or 0 when it cannot be read.
mode_t file_type(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_mode & S_IFMT : 0;
}

// Empties the folder open as fd and closes fd: files and links first, then each folder found,
// in the order found, emptied and removed. Every open is relative to fd and never follows a link,
// so a link swapped in during the walk cannot lead outside.
void empty_folder(int fd) {
  DIR* dir = fdopendir(fd);
  if (!dir) {
    close(fd);
    return;
  }
  std::vector<std::string> folders;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    if (fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
      folders.push_back(name);
    else
      unlinkat(fd, name.c_str(), 0);
  }
  for (const std::string& name : folders) {
    const int child = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (child < 0) continue;
    empty_folder(child);
    unlinkat(fd, name.c_str(), AT_REMOVEDIR);
  }
  closedir(dir);
}

}  // namespace

std::string __get_program_home() {
  const std::string exe = executable_path();
  const std::size_t slash = exe.rfind('/');
  return slash == std::string::npos ? "" : exe.substr(0, slash + 1);
}

std::string get_program_home() {
  if (!injected_program_home.empty()) return injected_program_home;
  static const std::string program_home = __get_program_home();
  return program_home;
}

void set_program_home(const char* folder) { injected_program_home = folder ? folder : ""; }

std::string __datadir_path(const char* name) {
  std::string installation = get_program_home();
  for (char& c : installation) {
    if (c == ':')
      c = '-';
    else if (c == '\\' || c == '/')
      c = '_';
  }
  return data_home() + "/" + (name ? name : "") + "." + installation;
}

std::string get_datadir() {
  const std::string exe = executable_path();
  const std::string path = __datadir_path(exe.substr(exe.rfind('/') + 1).c_str());
  make_folders(path);
  return path + "/";
}

bool createdir(const std::string& path) { return mkdir(path.c_str(), 0700) == 0; }

bool file_exists(const std::string& path) { return file_type(path) == S_IFREG; }

bool directory_exists(const std::string& path) { return file_type(path) == S_IFDIR; }

std::string correct_path(const char* path) { return path ? path : ""; }

std::string correct_path(const std::string& path) { return correct_path(path.c_str()); }

std::string nativeencode_to_defaultencode(const std::string& text) { return text; }

std::string defaultencode_to_nativeencode(const std::string& text) { return text; }

int __win_version_major() { return 6; }

bool __xp_or_later_p() { return __win_version_major() > 4; }

bool __vista_or_later_p() { return __win_version_major() > 5; }

void create_tempdir(const char*) {
  tmpdir_path.clear();
  const std::string path = __datadir_path("tmp");
  make_folders(path);
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) return;
  tmpdir_path = path + "/";
}

std::string get_tempdir() { return tmpdir_path; }

std::string get_tempfilepath(const std::string& ext) {
  if (tmpdir_path.empty()) create_tempdir("tmp");
  if (tmpdir_path.empty()) return "";
  ++uniquenum;
  return tmpdir_path + std::to_string(static_cast<long long>(wall_clock())) + "-" +
         std::to_string(uniquenum) + "." + ext;
}

void reset_tempdir() {
  tmpdir_path.clear();
  uniquenum = 0;
}

void delete_directory(const std::string& path) {
  // A final "/" would make the open follow a link named by path.
  std::string folder = path;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  empty_folder(fd);
  rmdir(folder.c_str());
}

void delete_tempfiles() {
  if (!tmpdir_path.empty()) delete_directory(tmpdir_path);
}

void remove_files_of_gone_processes(const std::string& folder, const char* prefix) {
  DIR* dir = opendir(folder.c_str());
  if (!dir) return;
  const std::size_t length = std::strlen(prefix);
  while (const dirent* e = readdir(dir)) {
    const char* name = e->d_name;
    if (std::strncmp(name, prefix, length) != 0) continue;
    char* end = nullptr;
    errno = 0;
    const long pid = std::strtol(name + length, &end, 10);
    if (errno || end == name + length || *end != '-' || pid <= 0 || pid > INT_MAX) continue;
    if (kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    struct stat st;
    if (fstatat(dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
      unlinkat(dirfd(dir), name, 0);
  }
  closedir(dir);
}

// ---- Input method and window controls ----------------------------------------------------------

void fep_set_status(WSCbase* widget, bool open) {
  const WSDdev* dev = widget ? widget->getdev() : nullptr;
  if (dev && dev->getReady()) platform::toolkit::set_input_method(widget, open);
}

void fep_on_in_focused(WSCbase* widget) {
  if (widget && (widget->getFocus() || widget->getSpecialFocus())) fep_set_status(widget, true);
}

void fep_off_in_focused(WSCbase* widget) {
  if (widget && widget->getFocus()) fep_set_status(widget, false);
}

long get_toplevel(WSCbase* widget) {
  if (!dynamic_cast<WSCwindow*>(widget)) return 0;
  return WindowWrapper(widget).get_toplevel_hwnd();
}

namespace {

// The window whose native id is hwnd; null when none has it.
WSCwindow* window_of_native(long hwnd) {
  if (hwnd == 0) return nullptr;
  for (WSCbase* top : WSGIappObjectList()->getTopLevel()) {
    std::vector<WSCbase*> all = top->getAllChildren();
    all.insert(all.begin(), top);
    for (WSCbase* o : all)
      if (auto* window = dynamic_cast<WSCwindow*>(o); window && window->getNativeId() == hwnd)
        return window;
  }
  return nullptr;
}

// A window control asked of a widget whose window does not exist yet, tried again later.
struct WindowControlRetry {
  WSChandle<WSCbase> object;
  void (*control)(WSCbase*);
};

void retry_window_control(void* data) {
  auto* retry = static_cast<WindowControlRetry*>(data);
  if (WSCbase* object = retry->object.get()) retry->control(object);
  delete retry;
}

// Runs act on the native id of widget's top-level window once there is one: at once (answering
// true), or tried again in 50 ms through control. Nothing for a hidden widget or one that is no
// window.
bool with_toplevel(WSCbase* widget, void (*control)(WSCbase*), void (*act)(long hwnd)) {
  if (!dynamic_cast<WSCwindow*>(widget) || !Wrapper(widget).visible()) return false;
  if (const long hwnd = get_toplevel(widget)) {
    act(hwnd);
    return true;
  }
  set_timer(retry_window_control, new WindowControlRetry{widget->handle(), control}, 50);
  return false;
}

}  // namespace

void wndstyle_disable(long hwnd, long bits) {
  WSCwindow* window = window_of_native(hwnd);
  if (!window) return;
  if ((bits & 0x20000) && !window->getMinimizeDisabled()) window->setMinimizeDisabled(true);
  if ((bits & 0x10000) && !window->getMaximizeDisabled()) window->setMaximizeDisabled(true);
}

void invalidate_system_close_button(WSCbase* widget) {
  if (!widget || widget->getVariantData("_ISCB_FLAG_").getInt() != 0) return;
  const bool done = with_toplevel(widget, invalidate_system_close_button, [](long hwnd) {
    if (WSCwindow* window = window_of_native(hwnd)) window->setCloseDisabled(true);
  });
  if (done) widget->setVariantData("_ISCB_FLAG_", static_cast<unsigned char>(1));
}

void invalidate_system_minimize_button(WSCbase* widget) {
  with_toplevel(widget, invalidate_system_minimize_button,
                [](long hwnd) { wndstyle_disable(hwnd, 0x20000); });
}

void invalidate_system_minmax_button(WSCbase* widget) {
  with_toplevel(widget, invalidate_system_minmax_button,
                [](long hwnd) { wndstyle_disable(hwnd, 0x30000); });
}

void invalidate_thickframe(WSCbase*) {}
