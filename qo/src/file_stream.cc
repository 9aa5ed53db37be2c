// The stream over a C FILE*.
#include "qo/file_stream.h"

#include "qo/printer.h"
#include "qo/symbol.h"

QO_SYMREGISTER(SYM_qo_file_stream_t_TypeName_, "file-stream");

qo_file_stream_t::~qo_file_stream_t() {
  if (file)
    std::fclose(file);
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
}

bool qo_file_stream_t::open(char const* path, char const* mode) {
  close();
  if (path && mode)
    file = std::fopen(path, mode);
  return file != nullptr;
}

bool qo_file_stream_t::close() {
  if (!file)
    return false;
  std::fclose(file);
  file = nullptr;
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
  int got = std::fgetc(file);
  done = got != EOF;
  if (done)
    c = static_cast<char>(got);
  return true;
}

bool qo_file_stream_t::put_ch(char c, bool& done) {
  if (!file)
    return false;
  done = std::fputc(static_cast<unsigned char>(c), file) != EOF;
  return true;
}
