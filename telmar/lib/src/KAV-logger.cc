/*
 * Appends numbered, tagged lines to a text log and shortens the file when it is closed. The
 * printf-style methods hand their arguments to write_line, which takes mutex_, drops the line
 * while logging is suspended or no stream is open, and flushes what it writes. Timestamps use the
 * same lock, and since_stamp_ tells whether lines have followed the last one. After close(),
 * stream_ is null, so later writes do nothing.
 */
#include "telmar/KAV-logger.h"

#include <atomic>
#include <climits>
#include <cstdio>
#include <ctime>
#include <mutex>

#include <sys/types.h>
#include <unistd.h>

#include "telmar/KAV-days.h"

namespace {

constexpr off_t trim_above = 2097152;  // a longer log is trimmed at close
constexpr off_t keep_bytes = 1048576;  // to its last megabyte

void report_to_stderr(const char* path) { std::fprintf(stderr, "cannot open log file %s\n", path); }

// Null selects report_to_stderr; the constructor reads this only after opening has failed.
std::atomic<LoggerOpenFailure> open_failure{nullptr};

// Wraps to 1, not 0, so that a wrapped since_stamp_ still means that lines were written.
int next(int n) { return n == INT_MAX ? 1 : n + 1; }

// Copies the last keep_bytes of log (whose length is length) to a new file at tmp_path, flushed to
// disk; false, with nothing left at tmp_path, when any step fails.
bool copy_tail(std::FILE* log, off_t length, const std::string& tmp_path) {
  std::FILE* tmp = std::fopen(tmp_path.c_str(), "wb");
  if (!tmp) return false;
  // Needs length >= keep_bytes, which holds because close() calls this only above trim_above. A
  // 3000000-byte log is read from offset 1951424, which may be in the middle of a line.
  bool ok = fseeko(log, length - keep_bytes, SEEK_SET) == 0;
  char chunk[2048];
  while (ok) {
    const std::size_t n = std::fread(chunk, 1, sizeof chunk, log);
    if (n > 0 && std::fwrite(chunk, 1, n, tmp) != n) ok = false;
    // A short read is either the end or an error; ferror below tells which.
    if (n < sizeof chunk) break;
  }
  ok = ok && !std::ferror(log) && std::fflush(tmp) == 0 && fsync(fileno(tmp)) == 0;
  // fclose stands first so that tmp is closed even when ok is already false.
  ok = std::fclose(tmp) == 0 && ok;
  if (!ok) std::remove(tmp_path.c_str());
  return ok;
}

}  // namespace

void set_logger_open_failure(LoggerOpenFailure report) { open_failure.store(report); }

Logger::Logger(const std::string& path) : path_(path) {
  // "r+b" keeps the old lines and allows the reading that copy_tail needs, but it cannot create a
  // missing file; "w" does that, and the stream is then reopened for both uses.
  stream_ = std::fopen(path_.c_str(), "r+b");
  if (!stream_) {
    stream_ = std::fopen(path_.c_str(), "w");
    if (stream_) stream_ = std::freopen(path_.c_str(), "r+b", stream_);
  }
  if (!stream_) {
    const LoggerOpenFailure report = open_failure.load();
    (report ? report : report_to_stderr)(path_.c_str());
    return;
  }
  std::setvbuf(stream_, nullptr, _IOLBF, BUFSIZ);
  fseeko(stream_, 0, SEEK_END);
}

Logger::~Logger() { close(); }

void Logger::write_line(const char* kind, const char* format, std::va_list args) {
  std::lock_guard<wsthread_mutex> hold(mutex_);
  if (!stream_ || depth_ > 0) return;
  serial_ = next(serial_);
  since_stamp_ = next(since_stamp_);
  std::fprintf(stream_, "[%s-%d] ", kind, serial_);
  std::vfprintf(stream_, format, args);
  std::fputc('\n', stream_);
  std::fflush(stream_);
}

void Logger::general(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  write_line("APP", format, args);
  va_end(args);
}

void Logger::mail(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  write_line("MAIL", format, args);
  va_end(args);
}

void Logger::system(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  write_line("SYS", format, args);
  va_end(args);
}

// "## " and the ctime text of now ("Tue May 13 09:05:00 2008\n", English names whatever the
// locale), formatted here so that no year overflows a fixed buffer.
void Logger::write_timestamp() {
  static const char days[7][4] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char months[12][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Takes no lock: the callers already hold mutex_ and have checked stream_.
  const std::time_t now = wall_clock();
  std::tm tm;
  if (localtime_r(&now, &tm))
    std::fprintf(stream_, "## %s %s%3d %02d:%02d:%02d %lld\n", days[tm.tm_wday], months[tm.tm_mon],
                 tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, tm.tm_year + 1900LL);
  else
    std::fprintf(stream_, "## %lld\n", static_cast<long long>(now));
  std::fflush(stream_);
  since_stamp_ = 0;
}

void Logger::timestamp_forced() {
  std::lock_guard<wsthread_mutex> hold(mutex_);
  if (stream_ && depth_ == 0) write_timestamp();
}

void Logger::timestamp_if_needed() {
  std::lock_guard<wsthread_mutex> hold(mutex_);
  if (stream_ && depth_ == 0 && since_stamp_ > 0) write_timestamp();
}

void Logger::invalidate() {
  std::lock_guard<wsthread_mutex> hold(mutex_);
  // Calls nest: after two invalidate() calls, two validate() calls are needed before lines are
  // written again.
  if (depth_ < INT_MAX) ++depth_;
}

void Logger::validate() {
  std::lock_guard<wsthread_mutex> hold(mutex_);
  if (depth_ > 0) --depth_;
}

void Logger::close() {
  std::lock_guard<wsthread_mutex> hold(mutex_);
  if (!stream_) return;
  std::fflush(stream_);
  // A failed seek gives -1, which skips the trimming.
  const off_t length = fseeko(stream_, 0, SEEK_END) == 0 ? ftello(stream_) : -1;
  const std::string tmp_path = path_ + ".tmp";
  const bool trimmed = length > trim_above && copy_tail(stream_, length, tmp_path);
  std::fclose(stream_);
  stream_ = nullptr;
  // Renaming waits until the stream is closed; if it fails, the long log stays and the copy is
  // deleted.
  if (trimmed && std::rename(tmp_path.c_str(), path_.c_str()) != 0) std::remove(tmp_path.c_str());
}
