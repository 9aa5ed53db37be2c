#include "qo/mem_stream.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <functional>
#include <istream>
#include <string>
#include <vector>

#include "qo/printer.h"
#include "qo/streambuf.h"
#include "qo/symbol.h"
#include "test_support.h"

namespace {

using qotest::obj;

QoSmartPointer<qo_string_t> string_ptr(char const* text) { return new qo_string_t(text, true); }

// Each byte read until the end, as integers 0 to 255.
std::vector<int> read_all(qo_stream_base_t* s) {
  std::vector<int> out;
  bool done = false;
  for (char c; s->get_ch(c, done) && done && out.size() < 100;)
    out.push_back(static_cast<unsigned char>(c));
  return out;
}

void put_all(qo_stream_base_t* s, char const* bytes, bool expect_done = true) {
  for (char const* p = bytes; *p; ++p) {
    bool done = !expect_done;
    EXPECT_TRUE(s->put_ch(*p, done));
    EXPECT_EQ(done, expect_done) << "writing " << *p;
  }
}

long long position(qo_mem_stream_t* s) {
  long long pos = -1;
  EXPECT_TRUE(s->tell(pos));
  return pos;
}

}  // namespace

TEST(StringStream, ReadsTheTextThenItsTerminator) {
  for (bool borrowed : {false, true}) {
    QoSmartPointer<qo_string_t> ab = string_ptr("ab");
    QoSmartPointer<qo_str_stream_t> s(new qo_str_stream_t(ab, borrowed));
    EXPECT_EQ(read_all(s), (std::vector<int>{97, 98, 0}));
    bool done = false;
    EXPECT_TRUE(s->eof(done));
    EXPECT_TRUE(done);
  }
  QoSmartPointer<qo_str_stream_t> none(new qo_str_stream_t(nullptr, false));
  EXPECT_EQ(read_all(none), std::vector<int>{0});
}

// An own copy works on its block and writes it back on flush: the text up to
// the first 0 byte, else all the data.
TEST(StringStream, WritesAndSeeksOnAnOwnCopy) {
  struct step {
    char const* label;
    std::function<bool(qo_str_stream_t*, bool&)> run;
  };
  auto put = [](char const* bytes) {
    return step{bytes, [bytes](qo_str_stream_t* s, bool& done) {
                  for (char const* p = bytes; *p; ++p)
                    if (!s->put_ch(*p, done) || !done) return false;
                  return true;
                }};
  };
  auto seek_end = [](long long off) {
    return step{"seek_end", [off](qo_str_stream_t* s, bool& done) {
                  return s->seek_end(off, done) && done;
                }};
  };
  auto seek_cur = [](long long off) {
    return step{"seek_cur", [off](qo_str_stream_t* s, bool& done) {
                  return s->seek_cur(off, done) && done;
                }};
  };
  struct row {
    char const* text;
    std::vector<step> steps;
    char const* flushed;
    long long pos;
  };
  std::vector<row> const rows = {
      {"abc", {put("xy")}, "xyc", 2},
      {"ab", {put("wxyz")}, "wxyz", 4},  // the 3-byte block doubles at z
      {"", {put("abc")}, "abc", 3},
      {"ab", {seek_end(-1), put("cd")}, "abcd", 4},
      {"ab", {seek_end(0), put("cd")}, "ab", 5},  // the text's own 0 still ends it
      {"ab", {seek_end(-1), put("c"), seek_cur(5), put("d")}, "abc     d", 9},
      {"ab", {put("wxyz"), seek_cur(1), put("!")}, "wxyz !", 6},  // a gap inside the block
      {"abcd", {seek_cur(2), put("X")}, "abXd", 3},
  };
  for (row const& r : rows) {
    SCOPED_TRACE(r.text);
    QoSmartPointer<qo_string_t> target = string_ptr(r.text);
    QoSmartPointer<qo_str_stream_t> s(new qo_str_stream_t(target, false));
    for (step const& st : r.steps) {
      bool done = false;
      EXPECT_TRUE(st.run(s, done)) << st.label;
    }
    EXPECT_STREQ(target->c_str(), r.text);  // nothing reaches the string before flush
    bool done = false;
    EXPECT_TRUE(s->flush(done));
    EXPECT_TRUE(done);
    EXPECT_STREQ(target->c_str(), r.flushed);
    EXPECT_EQ(position(s), r.pos);
  }
}

TEST(StringStream, SeeksOutOfReachKeepThePosition) {
  QoSmartPointer<qo_string_t> target = string_ptr("abc");
  QoSmartPointer<qo_str_stream_t> s(new qo_str_stream_t(target, false));
  bool done = false;
  s->seek_set(2, done);
  struct row {
    char const* label;
    std::function<bool(bool&)> seek;
  } const rows[] = {
      {"set -1", [&](bool& d) { return s->seek_set(-1, d); }},
      {"cur -3", [&](bool& d) { return s->seek_cur(-3, d); }},
      {"end -5", [&](bool& d) { return s->seek_end(-5, d); }},
      {"set 2^40", [&](bool& d) { return s->seek_set(1LL << 40, d); }},
      {"set INT_MAX + 1", [&](bool& d) { return s->seek_set(INT_MAX + 1LL, d); }},
      {"cur max", [&](bool& d) { return s->seek_cur(LLONG_MAX, d); }},
      {"cur min", [&](bool& d) { return s->seek_cur(LLONG_MIN, d); }},
      {"end max", [&](bool& d) { return s->seek_end(LLONG_MAX, d); }},
  };
  for (row const& r : rows) {
    SCOPED_TRACE(r.label);
    done = true;
    EXPECT_TRUE(r.seek(done));
    EXPECT_FALSE(done);
    EXPECT_EQ(position(s), 2);
  }
  // A seek empties the unget queue, whatever its outcome.
  s->unget_ch('q', done);
  s->seek_set(-1, done);
  EXPECT_EQ(read_all(s), (std::vector<int>{'c', 0}));
}

TEST(StringStream, FlagsAndPositions) {
  QoSmartPointer<qo_string_t> target = string_ptr("ab");
  QoSmartPointer<qo_str_stream_t> s(new qo_str_stream_t(target, false));
  bool done = true;
  EXPECT_TRUE(s->eof(done));
  EXPECT_FALSE(done);
  EXPECT_TRUE(s->error(done));
  EXPECT_FALSE(done);
  EXPECT_TRUE(s->clearerror());
  // Bytes put back are read first but do not enter eof or tell.
  s->seek_end(0, done);
  s->unget_ch('x', done);
  EXPECT_TRUE(s->eof(done));
  EXPECT_TRUE(done);
  long long pos = -1;
  EXPECT_TRUE(s->tell(pos, done));
  EXPECT_EQ(pos, 3);
  EXPECT_EQ(read_all(s), std::vector<int>{'x'});
}

// A borrowed stream reads the string in place, follows it as it changes and
// never writes.
TEST(StringStream, BorrowedStreamFollowsItsString) {
  QoSmartPointer<qo_string_t> target = string_ptr("ab");
  QoSmartPointer<qo_str_stream_t> s(new qo_str_stream_t(target, true));
  put_all(s, "wx", false);
  bool done = true;
  EXPECT_TRUE(s->seek_end(1, done));
  EXPECT_FALSE(done);
  char c;
  EXPECT_TRUE(s->get_ch(c, done));
  EXPECT_EQ(c, 'a');
  target->conc("cd");  // the text moves to a larger buffer
  EXPECT_EQ(read_all(s), (std::vector<int>{98, 99, 100, 0}));
  EXPECT_TRUE(s->seek_set(1, done));
  EXPECT_TRUE(done);
  target->set("z", true);  // shorter than the position
  EXPECT_EQ(position(s), 1);
  EXPECT_TRUE(s->eof(done));
  EXPECT_FALSE(done);
  EXPECT_EQ(read_all(s), std::vector<int>{0});
  EXPECT_TRUE(s->flush(done));
  EXPECT_TRUE(done);
  EXPECT_STREQ(target->c_str(), "z");
}

// A view is stale once the stream's block is replaced, also when a growth
// gets the view's very address back from the allocator: the stream grows a
// byte at a time until a block comes back at the view's address (a release
// build's allocator soon hands it back; the sanitizer's never does), and the
// view answers stale at every step. A view of the present block is live.
TEST(StringStream, ViewOfAReplacedBlockIsStaleWhereverTheNewOneLies) {
  QoSmartPointer<qo_str_stream_t> s(new qo_str_stream_t(nullptr, false));
  put_all(s, "abc");
  QoSmartPointer<BufferBase> view(s->peep_internal_memory());
  ASSERT_TRUE(view->storage_live());
  char const* viewed = s->block_start();
  put_all(s, "de");  // the second byte finds the block full: it is replaced
  ASSERT_NE(s->block_start(), viewed);
  EXPECT_FALSE(view->storage_live());
  for (int i = 0; i < 4096 && s->block_start() != viewed; ++i) {
    put_all(s, "d");
    EXPECT_FALSE(view->storage_live()) << "after " << i + 3 << " more bytes";
  }
  QoSmartPointer<BufferBase> fresh(s->peep_internal_memory());
  EXPECT_TRUE(fresh->storage_live());
}

// After close the string is let go; flush and close answer false, and the
// block, a private one by then, can still be used.
TEST(StringStream, AfterClose) {
  QoSmartPointer<qo_string_t> target = string_ptr("ab");
  QoSmartPointer<qo_str_stream_t> own(new qo_str_stream_t(target, false));
  put_all(own, "x");
  EXPECT_EQ(target->get_lockcount(), 1u);
  EXPECT_TRUE(own->close());
  EXPECT_STREQ(target->c_str(), "xb");
  EXPECT_EQ(target->get_refcount(), 1u);
  EXPECT_EQ(target->get_lockcount(), 0u);
  bool done = true;
  EXPECT_FALSE(own->close());
  EXPECT_FALSE(own->flush(done));
  EXPECT_TRUE(done);
  put_all(own, "yz");
  EXPECT_STREQ(target->c_str(), "xb");
  own->seek_set(0, done);
  EXPECT_EQ(read_all(own), (std::vector<int>{'x', 'y', 'z'}));

  // The borrowed stream keeps what its string held, even once the string is gone.
  QoSmartPointer<qo_str_stream_t> borrowed(new qo_str_stream_t(string_ptr("cd"), true));
  char c;
  borrowed->get_ch(c, done);
  EXPECT_TRUE(borrowed->close());
  EXPECT_EQ(read_all(borrowed), (std::vector<int>{'d', 0}));
  put_all(borrowed, "e", false);
}

TEST(StringStream, PrintsAndCompares) {
  QoSmartPointer<qo_str_stream_t> s(new qo_str_stream_t(string_ptr("ab"), false));
  EXPECT_EQ(s->show(false), "##(STRING-STREAM)");
  EXPECT_EQ(s->show(true), "##(STRING-STREAM)");
  char const* chain[] = {"string-stream", "memory-stream", "stream", "dynamic", "object"};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(s->type_of(i), qo_symbol_get(chain[i]));
  EXPECT_EQ(s->type_of(5), nullptr);
  EXPECT_TRUE(s->type_comp(qo_symbol_get("memory-stream")));
  EXPECT_FALSE(s->equal(s));
  EXPECT_EQ(s->hashval(9), 9u);
  EXPECT_EQ(s->pad_char(), ' ');
}

TEST(StringStream, ThePrinterWritesThroughIt) {
  QoSmartPointer<qo_string_t> target = string_ptr("");
  qo_element_t object = obj(new qotest::probe_t);
  {
    QoOutput out(new qo_str_stream_t(target, false));
    out << "a" << 'b' << std::string("c");
    EXPECT_TRUE(out.flush());
  }
  EXPECT_STREQ(target->c_str(), "abc");

  target->clear();
  {
    QoOutput out(new qo_str_stream_t(target, false));
    EXPECT_TRUE(out.put(object.get_dynamic()));
    EXPECT_TRUE(out.flush());
  }
  char address[32];
  std::snprintf(address, sizeof address, "@%p", static_cast<void*>(object.get_dynamic()));
  EXPECT_STREQ(target->c_str(), address);

  target->set("kept", true);
  QoOutput out(new qo_str_stream_t(target, true));
  EXPECT_FALSE(out.put('a'));
  EXPECT_FALSE(out.put("ab"));
  EXPECT_FALSE(out.put(std::string("ab")));
  EXPECT_FALSE(out.put(object.get_dynamic()));
  EXPECT_TRUE(out.flush());
  EXPECT_STREQ(target->c_str(), "kept");
}

// Bytes peeked at or put back through the adapter come before the bytes the
// stream still holds, its own unget queue included.
TEST(StreamBuf, ReadsInOrder) {
  QoSmartPointer<qo_str_stream_t> s(new qo_str_stream_t(string_ptr("xyz"), true));
  bool done = false;
  s->unget_str(string_ptr("ab"), done);
  qostream_streambuf buf(s);
  std::istream in(&buf);
  EXPECT_EQ(in.peek(), 'a');
  std::string got;
  for (int i = 0; i < 5; ++i) got += static_cast<char>(in.get());
  EXPECT_EQ(got, "abxyz");
  EXPECT_EQ(in.get(), 0);
  EXPECT_EQ(in.peek(), std::char_traits<char>::eof());
  EXPECT_TRUE(in.eof());
}

TEST(StreamBuf, PutBack) {
  QoSmartPointer<qo_str_stream_t> s(new qo_str_stream_t(string_ptr("abc"), true));
  qostream_streambuf buf(s);
  std::istream in(&buf);
  EXPECT_EQ(in.get(), 'a');
  EXPECT_TRUE(in.unget());  // the byte just read
  EXPECT_EQ(in.get(), 'a');
  EXPECT_TRUE(in.putback('q'));  // another byte in its place
  EXPECT_TRUE(in.putback('p'));  // and one before it
  EXPECT_FALSE(in.unget());      // no byte is known before p
  in.clear();
  std::string got;
  for (int i = 0; i < 3; ++i) got += static_cast<char>(in.get());
  EXPECT_EQ(got, "pqb");

  // The area holds 16 bytes; one more is refused.
  for (char c = 'A'; c < 'A' + 16; ++c) EXPECT_TRUE(in.putback(c)) << c;
  EXPECT_FALSE(in.putback('!'));
  in.clear();
  got.clear();
  for (int c; (c = in.get()) != std::char_traits<char>::eof();) got += static_cast<char>(c);
  EXPECT_EQ(got, std::string("PONMLKJIHGFEDCBAc") + '\0');
}

TEST(StreamBuf, NoStreamIsEmpty) {
  qostream_streambuf none(nullptr);
  std::istream in(&none);
  EXPECT_EQ(in.get(), std::char_traits<char>::eof());
}
