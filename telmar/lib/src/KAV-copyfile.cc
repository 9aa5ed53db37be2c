// copyfile: a file copied whole or not at all. The copy is written to a new file beside the
// destination and renamed over it only once it is complete and on disk, so a failure at any
// point leaves the destination as it was.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "telmar/KAV-common.h"
#include "telmar/KAV-sysdep.h"

namespace {

// Copies everything from in to out: false on any read or write error.
bool copy_bytes(int in, int out) {
  char buffer[65536];
  for (;;) {
    const ssize_t got = read(in, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    for (ssize_t done = 0; done < got;) {
      const ssize_t n = write(out, buffer + done, static_cast<std::size_t>(got - done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += n;
    }
  }
}

// Writes the copy of the open regular file in (mode: its permissions) to a new temporary file
// beside destination and renames it into place: false, and no temporary file left, on failure.
bool copy_into_place(int in, mode_t mode, const std::string& destination) {
  std::string temporary = destination + ".XXXXXX";
  const int out = mkostemp(temporary.data(), O_CLOEXEC);
  if (out < 0) return false;
  bool ok = copy_bytes(in, out) && fchmod(out, mode) == 0 && fsync(out) == 0;
  ok = close(out) == 0 && ok;
  ok = ok && std::rename(temporary.c_str(), destination.c_str()) == 0;
  if (!ok) unlink(temporary.c_str());
  return ok;
}

}  // namespace

bool copyfile(const std::string& source, const std::string& destination) {
  _Class_SysNowWorking_ busy;
  const int in = open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  struct stat st;
  const bool ok = fstat(in, &st) == 0 && S_ISREG(st.st_mode) &&
                  copy_into_place(in, st.st_mode & 07777, destination);
  close(in);
  return ok;
}
