// The stream over a C FILE*.
#include "qo/file_stream.h"

#include <limits.h>
#include <stdio_ext.h>
#include <sys/stat.h>

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "qo/printer.h"
#include "qo/symbol.h"

QO_SYMREGISTER(SYM_qo_file_stream_t_TypeName_, "file-stream");

namespace {

// The open file streams, newest first, and the lock of that list.
std::mutex open_streams_lock;
qo_file_stream_t* newest_open = nullptr;

// See bytes_put(). One count per write call, a load and a store without a
// locked add: a one-thread embedder pays next to nothing per line. Writers on
// two threads may lose each other's count, never its growth: a host looks
// only for a change.
std::atomic<unsigned long long> bytes_taken{0};

void count_put(std::size_t n) {
  bytes_taken.store(bytes_taken.load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
}

// See on_end_of_file().
std::atomic<bool (*)(int)> end_of_file_seen{nullptr};

// See on_terminal_read().
std::atomic<qo_file_stream_t::terminal_read_t const*> terminal_read_host{nullptr};

// Holds a file's lock while it lives; none for a null file.
class file_held {
 public:
  explicit file_held(FILE* file) : file(file) {
    if (file)
      flockfile(file);
  }
  file_held(file_held const&) = delete;
  file_held& operator=(file_held const&) = delete;
  ~file_held() {
    if (file)
      funlockfile(file);
  }

 private:
  FILE* file;
};

}  // namespace

qo_file_stream_t::~qo_file_stream_t() {
  if (file)
    let_go();
}

void qo_file_stream_t::list() {
  std::lock_guard<std::mutex> hold(open_streams_lock);
  next_open = newest_open;
  if (next_open)
    next_open->prev_open = this;
  newest_open = this;
}

void qo_file_stream_t::unlist() {
  std::lock_guard<std::mutex> hold(open_streams_lock);
  (prev_open ? prev_open->next_open : newest_open) = next_open;
  if (next_open)
    next_open->prev_open = prev_open;
  prev_open = next_open = nullptr;
}

// The buffer goes out while the stream is still listed, so that a host ending
// at a signal meanwhile waits for it; fclose then has nothing left to write.
void qo_file_stream_t::let_go() {
  if (__fpending(file) > 0)
    std::fflush(file);
  unlist();
  std::fclose(file);
  file = nullptr;
}

// A stream whose lock is taken is looked at again every millisecond: a
// write under way is waited for; a read is passed over, since it may never end
// and a stream being read has nothing of the script's to write.
void qo_file_stream_t::write_out_all_and_hold() {
  open_streams_lock.lock();  // never let go: the process ends
  const timespec a_while = {0, 1000000};
  for (qo_file_stream_t* s = newest_open; s; s = s->next_open) {
    for (;;) {
      if (ftrylockfile(s->file) == 0) {
        std::fflush(s->file);
        break;
      }
      if (s->reading.load(std::memory_order_relaxed) > 0)
        break;
      nanosleep(&a_while, nullptr);
    }
  }
}

bool qo_file_stream_t::read_waits() {
  std::lock_guard<std::mutex> hold(open_streams_lock);
  for (qo_file_stream_t* s = newest_open; s; s = s->next_open)
    if (s->reading.load(std::memory_order_relaxed) > 0)
      return true;
  return false;
}

unsigned long long qo_file_stream_t::bytes_put() {
  return bytes_taken.load(std::memory_order_relaxed);
}

void qo_file_stream_t::on_end_of_file(bool (*seen)(int fd)) {
  end_of_file_seen.store(seen, std::memory_order_relaxed);
}

void qo_file_stream_t::on_terminal_read(terminal_read_t const* host) {
  terminal_read_host.store(host, std::memory_order_relaxed);
}

char const* qo_file_stream_t::type_of(int n) const {
  return n == 0 ? SYM_qo_file_stream_t_TypeName_ : qo_stream_base_t::type_of(n - 1);
}

void qo_file_stream_t::write(QoOutput& out, bool) {
  out << "##(FILE-STREAM)";
}

void qo_file_stream_t::assoc(FILE* fp) {
  close();
  file = fp;
  pages = pages_t::unknown;
  ends_heard.store(true, std::memory_order_relaxed);
  terminal.store(terminal_unknown, std::memory_order_relaxed);
  if (file)
    list();
}

bool qo_file_stream_t::open(char const* path, char const* mode) {
  close();
  pages = pages_t::unknown;
  ends_heard.store(true, std::memory_order_relaxed);
  terminal.store(terminal_unknown, std::memory_order_relaxed);
  if (path && mode)
    file = std::fopen(path, mode);
  if (file)
    list();
  return file != nullptr;
}

bool qo_file_stream_t::close() {
  if (!file)
    return false;
  let_go();
  return true;
}

bool qo_file_stream_t::flush(bool& done) {
  if (!file)
    return false;
  done = std::fflush(file) == 0;
  return true;
}

bool qo_file_stream_t::eof(bool& done) {
  if (!file)
    return false;
  done = std::feof(file) != 0;
  return true;
}

bool qo_file_stream_t::error(bool& done) {
  if (!file)
    return false;
  done = std::ferror(file) != 0;
  return true;
}

bool qo_file_stream_t::clearerror() {
  if (!file)
    return false;
  std::clearerr(file);
  return true;
}

bool qo_file_stream_t::tell(long long& pos, bool& done) {
  if (!file)
    return false;
  long at = std::ftell(file);
  done = at >= 0;
  if (done)
    pos = at;
  return true;
}

bool qo_file_stream_t::tell(long long& pos) {
  bool done = false;
  return tell(pos, done) && done;
}

bool qo_file_stream_t::seek(long long off, int whence, bool& done) {
  if (!file)
    return false;
  unget_que_invalidate();
  done = std::fseek(file, static_cast<long>(off), whence) == 0;
  return true;
}

bool qo_file_stream_t::seek_set(long long off, bool& done) {
  return seek(off, SEEK_SET, done);
}

bool qo_file_stream_t::seek_cur(long long off, bool& done) {
  return seek(off, SEEK_CUR, done);
}

bool qo_file_stream_t::seek_end(long long off, bool& done) {
  return seek(off, SEEK_END, done);
}

bool qo_file_stream_t::get_ch(char& c, bool& done) {
  if (!unget_que_is_empty()) {
    c = unget_que_pop();
    done = true;
    return true;
  }
  if (!file)
    return false;
  bool (*heard)(int) =
      ends_heard.load(std::memory_order_relaxed) ? end_of_file_seen.load(std::memory_order_relaxed)
                                                 : nullptr;
  // The C library answers EOF without a read while the file's end mark is set: an end is heard
  // of when the read met it, not again at each read after.
  const bool marked = heard && feof_unlocked(file);
  reading.fetch_add(1, std::memory_order_relaxed);
  int got = read_byte();
  reading.fetch_sub(1, std::memory_order_relaxed);
  if (got == EOF && heard && !marked)
    ends_heard.store(heard(fileno(file)), std::memory_order_relaxed);
  done = got != EOF;
  if (done)
    c = static_cast<char>(got);
  return true;
}

int qo_file_stream_t::read_byte() {
  terminal_read_t const* host = terminal_read_host.load(std::memory_order_relaxed);
  if (!host)
    return std::fgetc(file);
  if (terminal.load(std::memory_order_relaxed) == terminal_unknown)
    terminal.store(::isatty(fileno(file)) ? terminal_yes : terminal_no,
                   std::memory_order_relaxed);
  if (terminal.load(std::memory_order_relaxed) == terminal_no)
    return std::fgetc(file);
  file_held held(file);
  // A byte that the C library holds read ahead (glibc's FILE shows it) is taken without a read,
  // and without the functions: a line typed costs them once, not once per byte. So is the EOF
  // that the file's end mark answers.
  if (file->_IO_read_ptr < file->_IO_read_end || feof_unlocked(file))
    return getc_unlocked(file);
  for (;;) {
    host->begin();
    const int got = getc_unlocked(file);
    const bool cut = got == EOF && ferror_unlocked(file) && errno == EINTR;
    const bool again = host->end(cut);
    if (cut)  // no error: the read was left, not failed
      clearerr_unlocked(file);
    if (!cut || !again)
      return got;
  }
}

bool qo_file_stream_t::put_ch(char c, bool& done) {
  if (!file)
    return false;
  done = std::fputc(static_cast<unsigned char>(c), file) != EOF;
  if (done)
    count_put(1);
  return true;
}

bool qo_file_stream_t::put_letter(int code, bool& done) {
  file_held hold(file);
  return qo_stream_base_t::put_letter(code, done);
}

bool qo_file_stream_t::put_str(char const* s, bool& done) {
  return write_held(s, s ? std::strlen(s) : 0, false, done);
}

bool qo_file_stream_t::put_line(char const* s, bool& done) {
  return write_held(s, s ? std::strlen(s) : 0, true, done);
}

// Asked once per file, at its first long text: a device that is no terminal
// (/dev/null) would otherwise cost a failing ioctl at each.
bool qo_file_stream_t::written_in_pages() {
  if (pages == pages_t::unknown) {
    struct stat st;
    const bool paged = fstat(fileno(file), &st) == 0 &&
                       (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) ||
                        (S_ISCHR(st.st_mode) && isatty(fileno(file))));
    pages = paged ? pages_t::yes : pages_t::no;
  }
  return pages == pages_t::yes;
}

// One call each for the bytes and the line end, under one taking of the lock:
// a byte at a time would cost a line as much again. A long text goes to a
// pipe, socket or terminal a page at a time, as through the stream's buffer:
// a write of all of it would end only once the reader had taken nearly all,
// and a host that ends when the output takes nothing for a while sees writes
// end, and each page counted as it goes.
bool qo_file_stream_t::write_held(char const* s, std::size_t n, bool newline, bool& done) {
  if (!file)
    return false;
  file_held hold(file);
  const bool whole = n <= PIPE_BUF || !written_in_pages();
  const std::size_t piece = whole ? n : PIPE_BUF;
  done = true;
  for (std::size_t at = 0; done && at < n; at += piece) {
    const std::size_t k = std::min(piece, n - at);
    done = fwrite_unlocked(s + at, 1, k, file) == k;
    if (done && !whole)
      count_put(k);
  }
  if (done && newline)
    done = fputc_unlocked('\n', file) != EOF;
  if (done)
    count_put((whole ? n : 0) + newline);
  return true;
}
