// The search list for script files.
#include "qo/qo.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Made on first use and never destroyed, like every process-wide table.
std::list<std::string>& search_list() {
  static std::list<std::string>* paths = new std::list<std::string>;
  return *paths;
}

bool _is_absolute_path(char const* text) {
  return text[0] == '/';
}

// The working folder ending in "/", however long it is; empty when it cannot
// be read (removed, or a parent not searchable), so names then stay relative.
std::string _GetCWD() {
  std::string buf(256, '\0');
  while (!getcwd(buf.data(), buf.size())) {
    if (errno != ERANGE)
      return std::string();
    buf.resize(buf.size() * 2);
  }
  buf.resize(buf.find('\0'));
  if (buf.back() != '/')
    buf += '/';
  return buf;
}

void _push(char const* text, bool front) {
  if (front)
    search_list().push_front(text);
  else
    search_list().push_back(text);
}

bool is_readable_file(std::string const& path) {
  return Qo::why_unreadable(path).empty();
}

}  // namespace

namespace Qo {

std::string plain_path(std::filesystem::path const& absolute) {
  namespace fs = std::filesystem;
  fs::path plain;
  for (fs::path const& part : absolute) {
    if (part.empty() || part == ".") continue;
    if (part != "..") {
      plain /= part;
      continue;
    }
    std::error_code failed;
    fs::file_status kind = fs::symlink_status(plain, failed);
    if (fs::is_symlink(kind)) {
      fs::path target = fs::canonical(plain, failed);
      if (!failed && fs::is_directory(target, failed)) {
        plain = target.parent_path();
        continue;
      }
    } else if (fs::is_directory(kind) || (failed && failed != std::errc::not_a_directory)) {
      // a folder, or a name not there: taken with the part before it
      plain = plain.parent_path();
      continue;
    }
    // Behind a file, a dangling link or a link to a file, ".." names nothing:
    // kept as given, it fails to open as the system fails.
    plain /= part;
  }
  // A trailing "/" or "/." asks for a folder: kept, a file's name with it
  // fails to open ("Not a directory").
  if (!absolute.has_filename() || absolute.filename() == ".") plain /= "";
  return plain.string();
}

void initialize() {
  search_list().clear();
}

void add_search_path(char const* folder, bool front) {
  if (!*folder)
    return;
  std::string entry = _is_absolute_path(folder) ? std::string() : _GetCWD();
  entry += folder;
  if (entry.back() != '/')
    entry += '/';
  _push(entry.c_str(), front);
}

std::list<std::string>& get_search_paths() {
  return search_list();
}

bool find_file(std::string& name) {
  if (_is_absolute_path(name.c_str()))
    return is_readable_file(name);
  for (std::string const& folder : search_list()) {
    std::string path = folder + name;
    if (is_readable_file(path)) {
      name = path;
      return true;
    }
  }
  name = _GetCWD() + name;
  return is_readable_file(name);
}

// Only regular files are opened, so no device is touched; opening proves the
// file readable, and O_NONBLOCK keeps a FIFO swapped in meanwhile from hanging.
std::string why_unreadable(std::string const& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0)
    return std::strerror(errno);
  if (S_ISDIR(st.st_mode))
    return std::strerror(EISDIR);
  if (!S_ISREG(st.st_mode))
    return "not a regular file";
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0)
    return std::strerror(errno);
  close(fd);
  return std::string();
}

}  // namespace Qo
