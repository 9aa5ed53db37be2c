// The stream over a C standard-library FILE*. Bytes pass unchanged: there is
// no text-mode translation of line ends.
#ifndef QO_FILE_STREAM_H
#define QO_FILE_STREAM_H

#include <cstdio>

#include "qo/stream.h"

// The interned type name "file-stream".
extern char const* SYM_qo_file_stream_t_TypeName_;

// Closed after construction, open after assoc or a successful open. While it
// is closed every operation that needs the file answers false ("illegal
// operation" to scripts); the unget operations work open or closed, and the
// queue survives close and assoc: only a seek empties it.
class qo_file_stream_t : public qo_stream_base_t {
 public:
  qo_file_stream_t() = default;
  qo_file_stream_t(qo_file_stream_t const&) = delete;
  qo_file_stream_t& operator=(qo_file_stream_t const&) = delete;
  // Closes the file it holds.
  ~qo_file_stream_t() override;

  int get_object_size() const override { return sizeof(qo_file_stream_t); }
  // "file-stream", then the stream chain.
  char const* type_of(int n) const override;
  // "##(FILE-STREAM)", whatever `exact` asks.
  void write(QoOutput& out, bool exact) override;

  // Closes the present file, then takes fp (which may be null), which the
  // stream owns from then on.
  void assoc(FILE* fp);
  // Closes the present file, then opens path with the C library mode string,
  // passed unexamined; answers whether a file was opened.
  bool open(char const* path, char const* mode);

  // Closes the file; false when none is held. A failing fclose still lets the
  // file go, and answers true: the stream is closed either way.
  bool close() override;
  bool closed() const override { return !file; }
  bool flush(bool& done) override;
  bool eof(bool& done) override;
  bool error(bool& done) override;
  bool clearerror() override;
  // done is false when the file has no position (a pipe).
  bool tell(long long& pos, bool& done) override;
  // Each first empties the unget queue, so a seek from the current position
  // counts from the file's own position.
  bool seek_set(long long off, bool& done) override;
  bool seek_cur(long long off, bool& done) override;
  bool seek_end(long long off, bool& done) override;
  bool get_ch(char& c, bool& done) override;
  bool put_ch(char c, bool& done) override;
  // The position alone; false when the stream is closed or the file has none.
  virtual bool tell(long long& pos);

 private:
  bool seek(long long off, int whence, bool& done);

  FILE* file = nullptr;
};

#endif
