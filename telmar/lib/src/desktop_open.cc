// Handing files and addresses to the desktop's own programs: csv_open, html_open, html_show.
// Each starts xdg-open with the target as its one argument; no shell reads the target.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/toolkit/services.h"
#include "telmar/KAV-common.h"
#include "telmar/KAV-csv.h"
#include "telmar/KAV-sysdep.h"
#include "telmar/html.h"
#include "telmar/texts.h"

namespace {

// A path as xdg-open's argument: one beginning with "-" would be read as an option, so it is
// given as "./" followed by the path, which names the same file.
std::string path_argument(const std::string& path) {
  return !path.empty() && path[0] == '-' ? "./" + path : path;
}

bool is_address(const std::string& target) {
  return target.rfind("http://", 0) == 0 || target.rfind("file://", 0) == 0;
}

// Writes all of text to fd: false on any error.
bool write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Writes a new file holding text (never an existing one, never through a link): false when it
// cannot be made or written whole, and then no file is left.
bool write_new_file(const std::string& path, const std::string& text) {
  if (path.empty()) return false;
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool written = write_all(fd, text);
  const bool closed = close(fd) == 0;
  if (written && closed) return true;
  unlink(path.c_str());
  return false;
}

}  // namespace

void csv_open(const char* path) {
  platform::toolkit::shell_open(path_argument(correct_path(path)), [](const std::string&) {
    const std::string text =
        std::string(telmar::texts::csv_not_associated) + "\n" + telmar::texts::csv_no_application;
    messagebox_Ok(telmar::texts::csv_cannot_open, text.c_str(), "OK");
  });
}

void html_open(const std::string& target) {
  platform::toolkit::shell_open(is_address(target) ? target : path_argument(correct_path(target)),
                                nullptr);
}

void html_show(const std::string& title, const std::string& body) {
  const std::string path = get_tempfilepath("html");
  if (!write_new_file(path, html_header(title) + body + html_footer())) {
    messagebox_Ok(telmar::texts::error_title, telmar::texts::file_create_failed,
                  telmar::texts::understood);
    return;
  }
  html_open(path);
}
