// The stream over a C standard-library FILE*. Bytes pass unchanged: there is
// no text-mode translation of line ends. The open streams of the process are
// listed, so that a host ending at a signal can write out what their buffers
// hold (write_out_all_and_hold), and tell a script that waits in a read
// (read_waits) and an output that takes what is written (bytes_put).
#ifndef QO_FILE_STREAM_H
#define QO_FILE_STREAM_H

#include <atomic>
#include <cstddef>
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
  // Each writes under the file's lock, so that write_out_all_and_hold finds
  // a letter, text or line either whole in the buffer or not begun.
  bool put_letter(int code, bool& done) override;
  bool put_str(char const* s, bool& done) override;
  bool put_line(char const* s, bool& done) override;
  // The position alone; false when the stream is closed or the file has none.
  virtual bool tell(long long& pos);

  // For a process that is about to end without closing its streams (a host
  // ending at a signal): writes out every open file stream, each once the
  // write under way on it has ended, and holds them all from then on: a later
  // write, open or close of a file stream, on any thread, waits for ever. A
  // stream that a read holds is passed over, and is not held. It waits as
  // long as a write does: the host tells one that goes on from a stuck one.
  static void write_out_all_and_hold();
  // Whether a read of an open file stream is under way, on any thread: a
  // script that waits in one takes no step.
  static bool read_waits();
  // The bytes that the writes of every file stream have handed to the C
  // library so far, counted once per write call (a long text: once per
  // piece); it grows while an output takes what the streams write.
  static unsigned long long bytes_put();
  // Has `seen` (nothing when null) called with the file's descriptor each time a read of a file
  // stream answers no byte (the end of the file, or an error), on the reading thread, before the
  // read answers, until it answers false for that file: a host takes the end or error that a
  // terminal gives when it hangs up as that hangup, before the script runs on as after an end of
  // input, and hears no more of any other file, whose ends then cost nothing.
  static void on_end_of_file(bool (*seen)(int fd));
  // What a host does around each read of a file stream whose file is a terminal, on the reading
  // thread: `begin` before it; `end` after it, told whether a signal cut it short (EINTR), which
  // answers then whether to read again; a read cut short that is not tried again answers no byte,
  // and leaves the stream neither at its end nor in error. A host lets the continue of a stopped
  // process cut such a read short, since a background job's read of its terminal stops the job
  // again at each try, and ends its run there when a signal came with the continue.
  struct terminal_read_t {
    void (*begin)();
    bool (*end)(bool cut);
  };
  // Sets them (none when null) for every file stream; `host` must outlive their use.
  static void on_terminal_read(terminal_read_t const* host);

 private:
  // One byte of the file, or EOF; around the on_terminal_read functions when it is a terminal.
  int read_byte();
  bool seek(long long off, int whence, bool& done);
  // Writes n bytes of s, then a line end when asked, under the file's lock;
  // done tells whether all of it was taken. False when the stream is closed.
  bool write_held(char const* s, std::size_t n, bool newline, bool& done);
  // Whether a long text goes to the file a page at a time: to a pipe, socket
  // or terminal. Asked of the file once; it must be held.
  bool written_in_pages();
  // Lets the file go, written out first; it must be held.
  void let_go();
  // Adds the stream, which holds a file, to the list of open ones, or takes
  // it off.
  void list();
  void unlist();

  FILE* file = nullptr;
  enum class pages_t : unsigned char { unknown, yes, no };
  pages_t pages = pages_t::unknown;  // written_in_pages, once asked
  // Neighbours in the list of open file streams.
  qo_file_stream_t* prev_open = nullptr;
  qo_file_stream_t* next_open = nullptr;
  // How many get_ch calls wait in the C library now, on any thread: it holds
  // the file's lock through a read that may never end.
  std::atomic<int> reading{0};
  // Whether the on_end_of_file function still hears of this file's reads that answer no byte.
  std::atomic<bool> ends_heard{true};
  // Whether the file is a terminal, asked at its first read while on_terminal_read functions
  // are set.
  enum terminal_t : unsigned char { terminal_unknown, terminal_yes, terminal_no };
  std::atomic<terminal_t> terminal{terminal_unknown};
};

#endif
