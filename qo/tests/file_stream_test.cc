#include "qo/file_stream.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "qo/pointer.h"
#include "qo/string.h"
#include "qo/symbol.h"

namespace {

// A temporary file holding the given bytes, removed with the object.
class temp_file {
 public:
  explicit temp_file(std::string const& bytes = "") {
    char const* dir = std::getenv("TMPDIR");
    path = std::string(dir && *dir ? dir : "/tmp") + "/qo_file_stream_XXXXXX";
    int fd = mkstemp(path.data());
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
  }
  ~temp_file() { unlink(path.c_str()); }

  std::string contents() const {
    std::string out;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
      for (int c; (c = std::fgetc(f)) != EOF;) out += static_cast<char>(c);
      std::fclose(f);
    }
    return out;
  }

  std::string path;
};

QoSmartPointer<qo_file_stream_t> open_file(temp_file const& f, char const* mode = "rb") {
  QoSmartPointer<qo_file_stream_t> s(new qo_file_stream_t);
  EXPECT_TRUE(s->open(f.path.c_str(), mode));
  return s;
}

std::string read_bytes(qo_stream_base_t* s, int n) {
  std::string out;
  bool done = false;
  for (char c; n-- > 0 && s->get_ch(c, done) && done;) out += c;
  return out;
}

}  // namespace

// A C file reports its end only after a read has failed, so a file that ends
// with a newline gives one more empty line before the end.
TEST(FileStream, LinesAndStrings) {
  struct row {
    std::string bytes;
    bool line;
    std::vector<std::string> reads;  // each with done true; the next read reports the end
  } const rows[] = {
      {"ab\ncd", true, {"ab", "cd"}},
      {"ab\ncd", false, {"ab\n", "cd"}},
      {"ab\n", true, {"ab", ""}},
      {"ab\r\n", true, {"ab\r", ""}},
      {"", true, {""}},
      {std::string(300, 'x') + "\n", true, {std::string(300, 'x'), ""}},
  };
  for (row const& r : rows) {
    SCOPED_TRACE(r.bytes + (r.line ? " (line)" : " (str)"));
    temp_file f(r.bytes);
    QoSmartPointer<qo_file_stream_t> s = open_file(f);
    QoSmartPointer<qo_string_t> str(new qo_string_t);
    for (std::string const& expected : r.reads) {
      bool done = false;
      EXPECT_TRUE(r.line ? s->get_line(*str, done) : s->get_str(*str, done));
      EXPECT_TRUE(done);
      EXPECT_EQ(str->c_str(), expected);
    }
    std::string last = str->c_str();
    bool done = true;
    EXPECT_TRUE(r.line ? s->get_line(*str, done) : s->get_str(*str, done));
    EXPECT_FALSE(done);
    EXPECT_EQ(str->c_str(), last);
  }
}

TEST(FileStream, BytesPutBackAreReadFirstInTheirOrder) {
  temp_file f("z");
  QoSmartPointer<qo_file_stream_t> s = open_file(f);
  bool done = false;
  s->unget_ch('a', done);
  s->unget_ch('b', done);
  QoSmartPointer<qo_string_t> xy(new qo_string_t("xy", true));
  s->unget_str(xy, done);
  EXPECT_EQ(read_bytes(s, 10), "abxyz");

  // A seek forgets them and counts from the file's own position.
  temp_file g("pq");
  s = open_file(g);
  EXPECT_EQ(read_bytes(s, 1), "p");
  s->unget_ch('a', done);
  EXPECT_TRUE(s->seek_cur(0, done));
  EXPECT_TRUE(done);
  EXPECT_EQ(read_bytes(s, 10), "q");
}

TEST(FileStream, LettersInShiftJis) {
  temp_file whole("\x82\xA0");
  QoSmartPointer<qo_file_stream_t> s = open_file(whole);
  int code = 0;
  bool done = false;
  EXPECT_TRUE(s->get_letter(code, done));
  EXPECT_TRUE(done);
  EXPECT_EQ(code, 0x82A0);

  temp_file cut("\x82");
  s = open_file(cut);
  code = -1;
  EXPECT_TRUE(s->get_letter(code, done));
  EXPECT_FALSE(done);
  EXPECT_EQ(code, -1);
}

TEST(FileStream, WritesPositionsAndFlags) {
  temp_file f;
  QoSmartPointer<qo_file_stream_t> s = open_file(f, "w+b");
  bool done = false;
  EXPECT_TRUE(s->put_letter(0, done));  // the letter 0 is one 0x00 byte
  EXPECT_TRUE(done);
  EXPECT_TRUE(s->put_line("ab", done));
  EXPECT_TRUE(s->put_str("", done));
  EXPECT_TRUE(done);
  EXPECT_TRUE(s->flush(done));
  EXPECT_TRUE(done);
  EXPECT_EQ(f.contents(), std::string("\0ab\n", 4));

  long long pos = -1;
  EXPECT_TRUE(s->tell(pos, done));
  EXPECT_TRUE(done);
  EXPECT_EQ(pos, 4);
  EXPECT_TRUE(s->seek_set(1, done));
  EXPECT_TRUE(done);
  EXPECT_EQ(read_bytes(s, 1), "a");
  EXPECT_TRUE(s->tell(pos));
  EXPECT_EQ(pos, 2);
  EXPECT_TRUE(s->seek_end(-1, done));
  EXPECT_EQ(read_bytes(s, 1), "\n");
  EXPECT_TRUE(s->seek_set(-1, done));
  EXPECT_FALSE(done);

  EXPECT_TRUE(s->eof(done));
  EXPECT_FALSE(done);
  char c;
  EXPECT_TRUE(s->get_ch(c, done));
  EXPECT_FALSE(done);
  EXPECT_TRUE(s->eof(done));
  EXPECT_TRUE(done);
  EXPECT_TRUE(s->error(done));
  EXPECT_FALSE(done);
  EXPECT_TRUE(s->clearerror());
  EXPECT_TRUE(s->eof(done));
  EXPECT_FALSE(done);

  // A write the file refuses reports done false.
  temp_file r("x");
  s = open_file(r, "rb");
  done = true;
  EXPECT_TRUE(s->put_ch('a', done));
  EXPECT_FALSE(done);
  EXPECT_TRUE(s->error(done));
  EXPECT_TRUE(done);
}

TEST(FileStream, PipeHasNoPosition) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[1]);
  QoSmartPointer<qo_file_stream_t> s(new qo_file_stream_t);
  s->assoc(fdopen(fds[0], "rb"));
  long long pos = 42;
  bool done = true;
  EXPECT_TRUE(s->tell(pos, done));
  EXPECT_FALSE(done);
  EXPECT_FALSE(s->tell(pos));
  EXPECT_EQ(pos, 42);
}

// While closed, everything that needs the file answers false and leaves done
// untouched; bytes put back are still read.
TEST(FileStream, ClosedStream) {
  temp_file f("ab");
  QoSmartPointer<qo_file_stream_t> fresh(new qo_file_stream_t);
  QoSmartPointer<qo_file_stream_t> closed = open_file(f);
  EXPECT_TRUE(closed->close());
  EXPECT_FALSE(closed->close());
  QoSmartPointer<qo_file_stream_t> failed(new qo_file_stream_t);
  EXPECT_FALSE(failed->open((f.path + ".missing").c_str(), "rb"));
  EXPECT_FALSE(failed->open(nullptr, "rb"));
  QoSmartPointer<qo_file_stream_t> released = open_file(f);
  released->assoc(nullptr);

  for (qo_file_stream_t* s : {fresh.operator->(), closed.operator->(), failed.operator->(),
                              released.operator->()}) {
    for (bool before : {false, true}) {
      bool done = before;
      long long pos = 42;
      char c = 'z';
      int code = 7;
      QoSmartPointer<qo_string_t> str(new qo_string_t("kept", true));
      EXPECT_FALSE(s->close());
      EXPECT_FALSE(s->flush(done));
      EXPECT_FALSE(s->eof(done));
      EXPECT_FALSE(s->error(done));
      EXPECT_FALSE(s->clearerror());
      EXPECT_FALSE(s->tell(pos, done));
      EXPECT_FALSE(s->tell(pos));
      EXPECT_FALSE(s->seek_set(0, done));
      EXPECT_FALSE(s->seek_cur(0, done));
      EXPECT_FALSE(s->seek_end(0, done));
      EXPECT_FALSE(s->get_ch(c, done));
      EXPECT_FALSE(s->get_letter(code, done));
      EXPECT_FALSE(s->get_line(*str, done));
      EXPECT_FALSE(s->put_ch('a', done));
      EXPECT_FALSE(s->put_letter('a', done));
      EXPECT_FALSE(s->put_str("ab", done));
      EXPECT_FALSE(s->put_line("", done));
      EXPECT_EQ(done, before);
      EXPECT_EQ(pos, 42);
      EXPECT_EQ(c, 'z');
      EXPECT_EQ(code, 7);
    }
    bool done = false;
    EXPECT_TRUE(s->unget_ch('q', done));
    EXPECT_TRUE(done);
    EXPECT_EQ(read_bytes(s, 10), "q");
  }
}

TEST(FileStream, OpenAndAssocReplaceTheFile) {
  temp_file a("a");
  temp_file b("b");
  QoSmartPointer<qo_file_stream_t> s = open_file(a);
  EXPECT_TRUE(s->open(b.path.c_str(), "rb"));
  EXPECT_EQ(read_bytes(s, 10), "b");
  s->assoc(std::fopen(a.path.c_str(), "rb"));
  EXPECT_EQ(read_bytes(s, 10), "a");
  EXPECT_TRUE(s->close());
}

// The function given to on_end_of_file hears of each read that meets the file's end (or an error)
// and so answers no byte, with the file's descriptor, until it answers false for that file; a
// read answered by the end mark that an earlier one set is not heard of, and the file that open
// or assoc gives is heard of anew. A host that answers false for a file that can never matter to
// it (a regular file) pays for one question per file, not one per end.
namespace end_of_file_heard {
bool answer = true;
int heard = 0;
int last_fd = -1;
bool seen(int fd) {
  ++heard;
  last_fd = fd;
  return answer;
}
}  // namespace end_of_file_heard

TEST(FileStream, TheEndOfFileFunctionHearsOfAFileUntilItAnswersFalse) {
  namespace heard = end_of_file_heard;
  struct case_t {
    bool answer;
    int heard_at_three_ends;  // the first met, two more met again once the end mark was cleared
  };
  for (case_t const& c : {case_t{true, 3}, case_t{false, 1}}) {
    SCOPED_TRACE(c.answer);
    temp_file f("x");
    heard::answer = c.answer;
    heard::heard = 0;
    qo_file_stream_t::on_end_of_file(heard::seen);
    QoSmartPointer<qo_file_stream_t> s = open_file(f);
    EXPECT_EQ(read_bytes(s, 4), "x");  // the byte, and the first end
    EXPECT_EQ(read_bytes(s, 1), "");   // answered by the end mark, without a read: not heard of
    EXPECT_EQ(heard::heard, 1);
    for (int again = 0; again < 2; ++again) {
      EXPECT_TRUE(s->clearerror());
      EXPECT_EQ(read_bytes(s, 1), "");
    }
    EXPECT_EQ(heard::heard, c.heard_at_three_ends);
    EXPECT_TRUE(s->open(f.path.c_str(), "rb"));
    EXPECT_EQ(read_bytes(s, 4), "x");
    EXPECT_EQ(heard::heard, c.heard_at_three_ends + 1);
    s->assoc(std::fopen(f.path.c_str(), "rb"));
    EXPECT_EQ(read_bytes(s, 4), "x");
    EXPECT_EQ(heard::heard, c.heard_at_three_ends + 2);
    EXPECT_GT(heard::last_fd, 2);
    qo_file_stream_t::on_end_of_file(nullptr);
    EXPECT_EQ(read_bytes(s, 1), "");
    EXPECT_EQ(heard::heard, c.heard_at_three_ends + 2);
  }
}

// The functions given to on_terminal_read run around each read of a file stream whose file is a
// terminal, on the reading thread, and never around a read of another file. A read that a signal
// cuts short (EINTR) goes on when `end` answers so, and otherwise answers no byte. The signal is
// sent again until a cut read is seen: one sent between `begin` and the read cuts nothing.
namespace terminal_read_heard {
std::atomic<int> begun{0};
std::atomic<int> cuts{0};
bool again = true;
bool refused = false;
bool begin(int) {
  ++begun;
  return !refused;
}
bool end(bool cut) {
  if (cut) ++cuts;
  return again;
}
void cut_short(int) {}
}  // namespace terminal_read_heard

// A pseudo-terminal's master end, closed with it; `slave()` names the terminal a stream opens.
struct pty_master {
  const int fd = posix_openpt(O_RDWR | O_NOCTTY);
  pty_master() = default;
  pty_master(const pty_master&) = delete;
  pty_master& operator=(const pty_master&) = delete;
  ~pty_master() {
    if (fd >= 0) close(fd);
  }
  bool ready() const { return fd >= 0 && grantpt(fd) == 0 && unlockpt(fd) == 0; }
  const char* slave() const { return ptsname(fd); }
};

TEST(FileStream, ATerminalReadCutShortGoesOnOnlyWhenTheHostSaysSo) {
  namespace heard = terminal_read_heard;
  static qo_file_stream_t::terminal_read_t const host = {heard::begin, heard::end};
  struct sigaction action = {}, before = {};
  action.sa_handler = heard::cut_short;  // no SA_RESTART
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR1, &action, &before), 0);
  qo_file_stream_t::on_terminal_read(&host);
  // Put back at the end, a failed assertion's included: later tests read terminals unheard.
  struct put_back {
    const struct sigaction& before;
    ~put_back() {
      qo_file_stream_t::on_terminal_read(nullptr);
      sigaction(SIGUSR1, &before, nullptr);
      terminal_read_heard::refused = false;
    }
  } const put_back{before};
  struct case_t {
    bool again;
    std::string read;  // what the read answers
  };
  for (case_t const& c : {case_t{true, "x"}, case_t{false, ""}}) {
    SCOPED_TRACE(c.again);
    heard::again = c.again;
    heard::begun = 0;
    heard::cuts = 0;
    const pty_master master;
    ASSERT_TRUE(master.ready());
    QoSmartPointer<qo_file_stream_t> s(new qo_file_stream_t);
    ASSERT_TRUE(s->open(master.slave(), "rb"));
    std::string read;
    std::atomic<bool> answered{false};
    std::thread reader([&] {
      read = read_bytes(s, 1);
      answered = true;
    });
    while (heard::cuts == 0 && !answered) {
      pthread_kill(reader.native_handle(), SIGUSR1);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (c.again) {
      EXPECT_FALSE(answered);
      EXPECT_EQ(::write(master.fd, "x\n", 2), 2);  // a whole line: the terminal is canonical
    }
    reader.join();
    EXPECT_EQ(read, c.read);
    EXPECT_GE(heard::begun, 1 + heard::cuts * c.again);
    bool in_error = true;
    EXPECT_TRUE(s->error(in_error));
    EXPECT_FALSE(in_error);  // a read left is no failed read
    if (c.again) {  // the line's end, read ahead with it, is taken without the functions
      const int begun = heard::begun;
      EXPECT_EQ(read_bytes(s, 1), "\n");
      EXPECT_EQ(heard::begun, begun);
      // The terminal's end of file is read once; the end mark answers the next read.
      EXPECT_EQ(::write(master.fd, "\x04", 1), 1);
      EXPECT_EQ(read_bytes(s, 1), "");
      EXPECT_EQ(heard::begun, begun + 1);
      EXPECT_EQ(read_bytes(s, 1), "");
      EXPECT_EQ(heard::begun, begun + 1);
    }
    s->close();
  }
  {  // a read refused answers no byte, without a read, and leaves the stream as it was
    heard::refused = true;
    heard::begun = 0;
    const pty_master master;
    ASSERT_TRUE(master.ready());
    QoSmartPointer<qo_file_stream_t> s(new qo_file_stream_t);
    ASSERT_TRUE(s->open(master.slave(), "rb"));
    EXPECT_EQ(::write(master.fd, "z\n", 2), 2);
    EXPECT_EQ(read_bytes(s, 1), "");
    EXPECT_EQ(heard::begun, 1);
    bool at_end = true, in_error = true;
    EXPECT_TRUE(s->eof(at_end));
    EXPECT_FALSE(at_end);
    EXPECT_TRUE(s->error(in_error));
    EXPECT_FALSE(in_error);
    heard::refused = false;
    EXPECT_EQ(read_bytes(s, 1), "z");
    s->close();
  }
  heard::begun = 0;
  temp_file f("y");
  EXPECT_EQ(read_bytes(open_file(f), 1), "y");
  EXPECT_EQ(heard::begun, 0);
}

// What the open streams hold in their buffers is written out, whichever streams were closed,
// dropped or given another file before, so a process that then ends at once loses none of it.
// In a child process, since the streams stay held.
TEST(FileStream, WriteOutAllAndHoldWritesEveryOpenStream) {
  temp_file kept, closed, dropped, replaced, reopened;
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    bool done = false;
    QoSmartPointer<qo_file_stream_t> a = open_file(kept, "wb");
    QoSmartPointer<qo_file_stream_t> b = open_file(closed, "wb");
    QoSmartPointer<qo_file_stream_t> c = open_file(dropped, "wb");
    QoSmartPointer<qo_file_stream_t> d = open_file(replaced, "wb");
    a->put_str("kept", done);
    b->put_str("closed", done);
    c->put_line("dropped", done);
    d->put_letter('r', done);
    b->close();
    c = nullptr;
    d->open(reopened.path.c_str(), "wb");
    d->put_line("reopened", done);
    a->put_ch('!', done);
    qo_file_stream_t::write_out_all_and_hold();
    _exit(0);
  }
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(kept.contents(), "kept!");
  EXPECT_EQ(closed.contents(), "closed");
  EXPECT_EQ(dropped.contents(), "dropped\n");
  EXPECT_EQ(replaced.contents(), "r");
  EXPECT_EQ(reopened.contents(), "reopened\n");
}

// A stream that a read holds, on a pipe nobody writes, is passed over: the C library keeps its lock
// through the read, which may never end. The streams beside it are written out all the same. In a
// child process, which the test ends if it does not end within `limit`.
TEST(FileStream, WriteOutAllAndHoldPassesOverAStreamAReadHolds) {
  temp_file written;
  int idle[2];
  ASSERT_EQ(pipe(idle), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    bool done = false;
    QoSmartPointer<qo_file_stream_t> in(new qo_file_stream_t);
    FILE* idle_file = fdopen(idle[0], "rb");
    in->assoc(idle_file);
    QoSmartPointer<qo_file_stream_t> out = open_file(written, "wb");
    out->put_line("written", done);
    std::thread([&] {
      char c;
      in->get_ch(c, done);
    }).detach();
    // The read has begun once it holds the file's lock.
    while (ftrylockfile(idle_file) == 0) {
      funlockfile(idle_file);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    qo_file_stream_t::write_out_all_and_hold();
    _exit(0);
  }
  close(idle[0]);
  int status = -1;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  pid_t ended = 0;
  while ((ended = waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (ended == 0) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
  }
  close(idle[1]);
  EXPECT_EQ(ended, child) << "the write-out waited for the read";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(written.contents(), "written\n");
}

// Whether the thread `tid` of this process sleeps (in a read, or waiting for a file's lock).
bool sleeps(pid_t tid) {
  FILE* stat = std::fopen(("/proc/self/task/" + std::to_string(tid) + "/stat").c_str(), "r");
  if (!stat) return false;
  char state = 0;
  const bool read = std::fscanf(stat, "%*d (%*[^)]) %c", &state) == 1;
  std::fclose(stat);
  return read && state == 'S';
}

// Two threads read one stream on a pipe; once one of them has its byte and returns, the other
// still reads, holding the file's lock, and the write-out passes over the stream: the mark of a
// read under way counts the readers. In a child process, which the test ends if it does not end
// within `limit`.
TEST(FileStream, WriteOutAllAndHoldPassesOverAStreamThatASecondReaderHolds) {
  int fed[2], ready[2];
  ASSERT_EQ(pipe(fed), 0);
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(fed[1]);
    close(ready[0]);
    QoSmartPointer<qo_file_stream_t> in(new qo_file_stream_t);
    FILE* file = fdopen(fed[0], "rb");
    in->assoc(file);
    std::atomic<pid_t> readers[2] = {0, 0};
    std::atomic<int> returned{0};
    for (std::atomic<pid_t>& reader : readers)
      std::thread([&] {
        reader.store(gettid());
        char c;
        bool done = false;
        in->get_ch(c, done);
        returned.fetch_add(1);
      }).detach();
    // Both are in get_ch: one reads, the other waits for the lock that the first holds.
    while (!readers[0].load() || !readers[1].load() || !sleeps(readers[0]) || !sleeps(readers[1]))
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (write(ready[1], "r", 1) != 1) _exit(3);  // the parent feeds one byte
    while (returned.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The other reader holds the lock again, through a read that does not end.
    while (ftrylockfile(file) == 0) {
      funlockfile(file);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    qo_file_stream_t::write_out_all_and_hold();
    _exit(0);
  }
  close(fed[0]);
  close(ready[1]);
  char said = 0;
  EXPECT_EQ(read(ready[0], &said, 1), 1) << "the readers never began";
  close(ready[0]);
  ASSERT_EQ(write(fed[1], "x", 1), 1);
  int status = -1;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  pid_t ended = 0;
  while ((ended = waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (ended == 0) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
  }
  close(fed[1]);
  EXPECT_EQ(ended, child) << "the write-out waited for the second reader";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(FileStream, PrintsAndCompares) {
  QoSmartPointer<qo_file_stream_t> s(new qo_file_stream_t);
  EXPECT_EQ(s->show(false), "##(FILE-STREAM)");
  EXPECT_EQ(s->show(true), "##(FILE-STREAM)");
  EXPECT_STREQ(s->type_of(0), "file-stream");
  EXPECT_EQ(s->type_of(0), qo_symbol_get("file-stream"));
  EXPECT_STREQ(s->type_of(1), "stream");
  EXPECT_STREQ(s->type_of(3), "object");
  EXPECT_EQ(s->type_of(4), nullptr);
  EXPECT_TRUE(s->type_comp(qo_symbol_get("stream")));
  EXPECT_FALSE(s->equal(s));
  EXPECT_EQ(s->get_object_size(), static_cast<int>(sizeof(qo_file_stream_t)));
}
