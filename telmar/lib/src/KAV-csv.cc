#include "telmar/KAV-csv.h"

namespace {

// Holds a stream's lock, so that the byte-at-a-time calls inside need no lock of their own.
class StreamLock {
 public:
  explicit StreamLock(std::FILE* f) : f_(f) { flockfile(f_); }
  ~StreamLock() { funlockfile(f_); }
  StreamLock(const StreamLock&) = delete;
  StreamLock& operator=(const StreamLock&) = delete;

 private:
  std::FILE* f_;
};

// A field's text ends at its first NUL byte.
void cut_at_nul(std::string& field) {
  const std::size_t nul = field.find('\0');
  if (nul != std::string::npos) field.resize(nul);
}

bool is_blank_but_newline(int c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

}  // namespace

bool CSV::write(std::FILE* f, const std::list<std::string>& fields) {
  StreamLock hold(f);
  bool first = true;
  for (const std::string& field : fields) {
    if (!first) putc_unlocked(',', f);
    first = false;
    // Byte by byte, as `read` takes them: a double quote after a Shift_JIS lead byte is a
    // double quote all the same.
    putc_unlocked('"', f);
    for (const char c : field) {
      if (c == '"') putc_unlocked('"', f);
      putc_unlocked(c, f);
    }
    putc_unlocked('"', f);
  }
  putc_unlocked('\n', f);
  return ferror_unlocked(f) != 0;
}

bool CSV::getfield_nocomma(std::FILE* f, std::string& field) {
  StreamLock hold(f);
  field.clear();
  int c;
  while ((c = getc_unlocked(f)) != EOF && c != ',' && c != '\n') field += static_cast<char>(c);
  if (c != EOF) ungetc(c, f);
  cut_at_nul(field);
  return true;
}

bool CSV::getfield(std::FILE* f, std::string& field) {
  StreamLock hold(f);
  field.clear();
  int c = getc_unlocked(f);
  if (c == EOF) return false;
  if (c != '"') {
    ungetc(c, f);
    return getfield_nocomma(f, field);
  }
  for (;;) {
    c = getc_unlocked(f);
    if (c == EOF) {
      field.clear();
      return false;
    }
    if (c != '"') {
      field += static_cast<char>(c);
      continue;
    }
    c = getc_unlocked(f);
    if (c == '"') {
      field += '"';
      continue;
    }
    // The closing quote: skip the blanks after it, except a line feed.
    while (c != EOF && is_blank_but_newline(c)) c = getc_unlocked(f);
    if (c != EOF) ungetc(c, f);
    cut_at_nul(field);
    return true;
  }
}

bool CSV::read(std::FILE* f, std::list<std::string>& fields) {
  StreamLock hold(f);
  fields.clear();
  std::string field;
  for (;;) {
    if (!getfield(f, field)) return false;
    fields.push_back(std::move(field));
    const int c = getc_unlocked(f);
    if (c == ',') continue;
    return c == '\n' || c == EOF;
  }
}
