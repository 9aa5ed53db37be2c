// KAV-logger: a log file of numbered lines.
//
// Each line is "[KIND-N] " and the caller's text, KIND being APP, MAIL or SYS and N a serial
// number shared by the three kinds, from 1 for each logger; time-stamp lines are "## " and the
// C library's ctime text of the current time. Writing can be suppressed (nested). At close a log
// longer than 2 MiB keeps only its last 1 MiB. Every operation holds the logger's mutex, so any
// number of threads may write to one logger; each line reaches the file whole.
#ifndef TELMAR_KAV_LOGGER_H
#define TELMAR_KAV_LOGGER_H

#include <cstdarg>
#include <cstdio>
#include <string>

#include "platform/toolkit/thread.h"

class Logger {
 public:
  // Opens the log at path for appending, creating it when it does not exist. When it can be
  // neither opened nor created, the open-failure report gets the path, and the logger stays
  // silent.
  explicit Logger(const std::string& path);
  // Closes the log as close() does.
  ~Logger();
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  // One line of kind APP, MAIL or SYS: the printf-style text after "[KIND-N] ".
  void general(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void mail(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void system(const char* format, ...) __attribute__((format(printf, 2, 3)));

  // Writes a time-stamp line.
  void timestamp_forced();
  // Writes a time-stamp line when lines were written since the last one.
  void timestamp_if_needed();

  // Raise and lower the suppression depth (never below 0); nothing is written above 0.
  void invalidate();
  void validate();

  // When the log is longer than 2,097,152 bytes, its last 1,048,576 bytes (from wherever in a
  // line that falls) are written to path + ".tmp", flushed to disk and renamed over the log; when
  // that fails the log is left as it was. Then the log is closed; later lines are dropped.
  void close();

 private:
  void write_line(const char* kind, const char* format, std::va_list args);
  void write_timestamp();

  int serial_ = 0;       // of the last line written
  int since_stamp_ = 0;  // lines written since the last time stamp
  std::FILE* stream_ = nullptr;
  int depth_ = 0;        // suppression depth
  std::string path_;
  wsthread_mutex mutex_;
};

// How a logger reports a log file it can neither open nor create: called once, with the path.
// The default writes "cannot open log file PATH" to standard error. set_logger_open_failure(report)
// replaces it; null restores the default.
using LoggerOpenFailure = void (*)(const char* path);
void set_logger_open_failure(LoggerOpenFailure report);

#endif  // TELMAR_KAV_LOGGER_H
