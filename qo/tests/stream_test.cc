#include "qo/stream.h"

#include <gtest/gtest.h>

#include <string>

#include "qo/pointer.h"
#include "qo/symbol.h"

namespace {

// A stream that supports nothing beyond the defaults.
class bare_stream : public qo_stream_base_t {
 public:
  int get_object_size() const override { return sizeof(bare_stream); }
  bool close() override { return false; }
};

// Takes at most `room` bytes, then reports each further byte not taken.
class tape_stream : public bare_stream {
 public:
  std::string text;
  size_t room = std::string::npos;

  bool put_ch(char c, bool& done) override {
    done = text.size() < room;
    if (done) text += c;
    return true;
  }
};

}  // namespace

TEST(Stream, DefaultsAreUnsupportedAndLeaveDoneUntouched) {
  QoSmartPointer<bare_stream> s(new bare_stream);
  for (bool before : {false, true}) {
    bool done = before;
    long long pos = 42;
    char c = 'z';
    EXPECT_FALSE(s->flush(done));
    EXPECT_FALSE(s->eof(done));
    EXPECT_FALSE(s->error(done));
    EXPECT_FALSE(s->clearerror());
    EXPECT_FALSE(s->tell(pos, done));
    EXPECT_FALSE(s->seek_set(0, done));
    EXPECT_FALSE(s->seek_cur(0, done));
    EXPECT_FALSE(s->seek_end(0, done));
    EXPECT_FALSE(s->get_ch(c, done));
    EXPECT_FALSE(s->put_ch('a', done));
    EXPECT_FALSE(s->put_str("ab", done));
    EXPECT_FALSE(s->put_line("ab", done));
    // An empty line is still a write the stream cannot make.
    EXPECT_FALSE(s->put_line("", done));
    EXPECT_EQ(done, before);
    EXPECT_EQ(pos, 42);
    EXPECT_EQ(c, 'z');
  }
}

TEST(Stream, UngetQueueIsFirstInFirstOut) {
  QoSmartPointer<bare_stream> s(new bare_stream);
  EXPECT_TRUE(s->unget_que_is_empty());
  bool done = false;
  EXPECT_TRUE(s->unget_ch('a', done));
  EXPECT_TRUE(done);
  s->unget_ch('b', done);
  EXPECT_EQ(s->unget_que_pop(), 'a');
  EXPECT_EQ(s->unget_que_pop(), 'b');
  EXPECT_TRUE(s->unget_que_is_empty());
  s->unget_ch('c', done);
  s->unget_que_invalidate();
  EXPECT_TRUE(s->unget_que_is_empty());
}

TEST(Stream, StringsAreWrittenBytewiseAndStopAtTheFirstByteNotTaken) {
  struct row {
    char const* text;
    bool line;
    size_t room;
    char const* written;
    bool done;
  } const rows[] = {
      {"abc", false, std::string::npos, "abc", true},
      {"abc", true, std::string::npos, "abc\n", true},
      {"abc", false, 2, "ab", false},
      {"abc", true, 3, "abc", false},  // the newline is not taken
      {"abc", true, 2, "ab", false},   // stops before the newline
      {"abc", false, 0, "", false},
      {"", false, 0, "", true},        // nothing to take
      {"", true, std::string::npos, "\n", true},
      {"", true, 0, "", false},
  };
  for (row const& r : rows) {
    QoSmartPointer<tape_stream> s(new tape_stream);
    s->room = r.room;
    bool done = !r.done;
    bool supported = r.line ? s->put_line(r.text, done) : s->put_str(r.text, done);
    SCOPED_TRACE(std::string(r.text) + (r.line ? " line, room " : ", room ") +
                 std::to_string(r.room));
    EXPECT_TRUE(supported);
    EXPECT_EQ(s->text, r.written);
    EXPECT_EQ(done, r.done);
  }
}

TEST(Stream, TypeChainHashAndEquality) {
  QoSmartPointer<bare_stream> s(new bare_stream);
  EXPECT_STREQ(s->type_of(0), "stream");
  EXPECT_STREQ(s->type_of(1), "dynamic");
  EXPECT_STREQ(s->type_of(2), "object");
  EXPECT_EQ(s->type_of(3), nullptr);
  EXPECT_EQ(s->type_of(0), qo_symbol_get("stream"));
  EXPECT_TRUE(s->type_comp(qo_symbol_get("stream")));
  EXPECT_TRUE(s->type_comp(qo_symbol_get("object")));
  EXPECT_FALSE(s->type_comp(qo_symbol_get("cons")));
  EXPECT_EQ(s->hashval(7), 7u);
  EXPECT_EQ(s->hashval(0xFFFFFFFFu), 0xFFFFFFFFu);
  EXPECT_FALSE(s->equal(s));
}
