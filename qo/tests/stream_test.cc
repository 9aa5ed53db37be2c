/*
 * Tests what a stream base class builds from single bytes, by way of three small subclasses.
 * bare_stream shows the defaults, stream_tape collects written bytes up to a limit, and
 * feed_stream hands out a fixed text. An operation with a done argument answers twice: its return
 * value says whether the stream supports it, and done whether it took effect or, for a read, found
 * anything. Letters, lines and strings go through put_ch and get_ch, while bytes put back wait in
 * a queue of the base class that get_ch has to drain first.
 */
#include "qo/stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qo/charset.h"
#include "qo/pointer.h"
#include "qo/string.h"
#include "qo/symbol.h"

namespace {

// A stream that supports nothing beyond the defaults.
class bare_stream : public qo_stream_base_t {
 public:
  int get_object_size() const override { return sizeof(bare_stream); }
  bool close() override { return false; }
};

// Takes at most `room` bytes, then reports each further byte not taken.
class stream_tape : public bare_stream {
 public:
  std::string text;
  // npos is the largest size_t, so by default no text reaches the limit.
  size_t room = std::string::npos;

  bool put_ch(char c, bool& done) override {
    // A refused byte leaves the text alone, and the call still returns true: the write is
    // supported, there is just no room.
    done = text.size() < room;
    if (done) text += c;
    return true;
  }
};

// Reads a text, then reports the end; eof is true once it is all read.
class feed_stream : public bare_stream {
 public:
  explicit feed_stream(std::string text) : text(std::move(text)) {}
  std::string text;
  size_t at = 0;

  bool eof(bool& done) override {
    // Looks at the text alone. Bytes waiting in the unget queue don't count, so eof can be true
    // while get_ch still delivers.
    done = at == text.size();
    return true;
  }
  bool get_ch(char& c, bool& done) override {
    // Bytes put back come before the text's own, and also after it has run out. At the end c is
    // left as it was.
    if (!unget_que_is_empty()) {
      c = unget_que_pop();
      done = true;
    } else if ((done = at < text.size())) {
      c = text[at++];
    }
    return true;
  }
};

// The texts of get_line or get_str until a read reports the end (done
// false), which must leave the string as it was.
std::vector<std::string> read_every(qo_stream_base_t* s, bool line) {
  std::vector<std::string> out;
  QoSmartPointer<qo_string_t> str(new qo_string_t("before", true));
  // Bounds the loop in case a read fails to report the end; the texts used here need at most three
  // calls.
  for (int i = 0; i < 10; ++i) {
    bool done = false;
    EXPECT_TRUE(line ? s->get_line(*str, done) : s->get_str(*str, done));
    if (!done) {
      EXPECT_EQ(str->c_str(), out.empty() ? "before" : out.back());
      break;
    }
    out.push_back(str->c_str());
  }
  return out;
}

}  // namespace

TEST(Stream, DefaultsAreUnsupportedAndLeaveDoneUntouched) {
  QoSmartPointer<bare_stream> s(new bare_stream);
  // Both starting values are tried, since a default that stored true or false into done would
  // match one of them by chance.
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
    int code = 7;
    EXPECT_FALSE(s->get_letter(code, done));
    EXPECT_EQ(code, 7);
    QoSmartPointer<qo_string_t> str(new qo_string_t("kept", true));
    EXPECT_FALSE(s->get_line(*str, done));
    EXPECT_FALSE(s->get_str(*str, done));
    EXPECT_FALSE(s->put_ch('a', done));
    EXPECT_FALSE(s->put_letter('a', done));
    EXPECT_FALSE(s->put_letter(0, done));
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
  // The queue lives in the base class, so putting back works even on a stream that can't be read.
  // First in, first out keeps the bytes of a multibyte letter in order.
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
    QoSmartPointer<stream_tape> s(new stream_tape);
    s->room = r.room;
    // Starts as the opposite of the expected answer, so a call that forgets to set done fails the
    // row.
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
  // A symbol is unique for its name, hence the pointer comparison.
  EXPECT_EQ(s->type_of(0), qo_symbol_get("stream"));
  EXPECT_TRUE(s->type_comp(qo_symbol_get("stream")));
  EXPECT_TRUE(s->type_comp(qo_symbol_get("object")));
  EXPECT_FALSE(s->type_comp(qo_symbol_get("cons")));
  EXPECT_EQ(s->hashval(7), 7u);
  EXPECT_EQ(s->hashval(0xFFFFFFFFu), 0xFFFFFFFFu);
  // The default comparison answers false even for the stream itself.
  EXPECT_FALSE(s->equal(s));
}

TEST(Stream, LettersAreReadInTheStreamsCharacterSet) {
  struct row {
    // A literal is broken off before "B" because a hex escape would take the B as another digit.
    std::string bytes;
    std::vector<int> codes;  // each read's code; the read after them reports the end
  } const rows[] = {
      {"A\x82\xA0" "B", {'A', 0x82A0, 'B'}},
      {std::string("\0a", 2), {0, 'a'}},    // 0x00 is the one-byte letter 0
      {"\xA0\xE0\x40", {0xA0, 0xE040}},     // one-byte katakana, then a lead byte
      {"a\x82", {'a'}},                     // a lead byte cut short by the end
  };
  for (row const& r : rows) {
    SCOPED_TRACE(r.bytes);
    QoSmartPointer<feed_stream> s(new feed_stream(r.bytes));
    for (int expected : r.codes) {
      int code = -1;
      bool done = false;
      EXPECT_TRUE(s->get_letter(code, done));
      EXPECT_TRUE(done);
      EXPECT_EQ(code, expected);
    }
    // At the end code must keep its -1. In the last row the lone lead byte yields no letter, so
    // the second read already reports the end.
    int code = -1;
    bool done = true;
    EXPECT_TRUE(s->get_letter(code, done));
    EXPECT_FALSE(done);
    EXPECT_EQ(code, -1);
  }

  // A lead byte of Shift_JIS is a letter of its own in ASCII.
  QoCharSetRoot::set_system_default(QoAscii::get_static_instance());
  QoSmartPointer<feed_stream> s(new feed_stream("\x82\xA0"));
  EXPECT_EQ(s->get_charset(), QoAscii::get_static_instance());
  int code = 0;
  bool done = false;
  s->get_letter(code, done);
  EXPECT_EQ(code, 0x82);
  // Puts the usual default back: the setting is global, and the Shift_JIS rows of other tests rely
  // on it.
  QoCharSetRoot::set_system_default(nullptr);
}

TEST(Stream, LettersAreWrittenAndPutBackWhole) {
  struct row {
    int code;
    size_t room;
    // The lead byte goes first. With room for one byte, 0x82 stays written although the letter as
    // a whole failed.
    std::string written;
    bool done;
  } const rows[] = {
      {'A', std::string::npos, "A", true},
      {0, std::string::npos, std::string(1, '\0'), true},
      {0x82A0, std::string::npos, "\x82\xA0", true},
      {0x82A0, 1, "\x82", false},
      {0x82A0, 0, "", false},
  };
  for (row const& r : rows) {
    SCOPED_TRACE(r.code);
    QoSmartPointer<stream_tape> s(new stream_tape);
    s->room = r.room;
    bool done = !r.done;
    EXPECT_TRUE(s->put_letter(r.code, done));
    EXPECT_EQ(s->text, r.written);
    EXPECT_EQ(done, r.done);
  }

  QoSmartPointer<feed_stream> s(new feed_stream("z"));
  QoSmartPointer<qo_string_t> xy(new qo_string_t("xy", true));
  bool done = false;
  EXPECT_TRUE(s->unget_letter(0x82A0, done));
  EXPECT_TRUE(done);
  done = false;
  EXPECT_TRUE(s->unget_str(xy, done));
  EXPECT_TRUE(done);
  done = false;
  // A null string puts back nothing and still counts as done.
  EXPECT_TRUE(s->unget_str(nullptr, done));
  EXPECT_TRUE(done);
  std::string read;
  for (char c; s->get_ch(c, done) && done;) read += c;
  EXPECT_EQ(read, "\x82\xA0xyz");
}

TEST(Stream, LinesAndStrings) {
  struct row {
    std::string text;
    bool line;
    // get_line drops the newline and get_str keeps it. A final newline starts no further empty
    // line, and 0 bytes are skipped: a, 0, b, newline, 0 reads as "ab" and then "".
    std::vector<std::string> reads;  // each with done true; the next read reports the end
  } const rows[] = {
      {"ab\ncd", true, {"ab", "cd"}},
      {"ab\ncd", false, {"ab\n", "cd"}},
      {"ab\n", true, {"ab"}},
      {"\n\n", true, {"", ""}},
      {"a\r\nb", true, {"a\r", "b"}},  // a carriage return is kept
      {std::string("a\0b\n\0", 5), true, {"ab", ""}},
      {"", true, {}},
      {std::string(300, 'x') + "\ny", true, {std::string(300, 'x'), "y"}},
      {std::string(512, 'x'), false, {std::string(512, 'x')}},
  };
  for (row const& r : rows) {
    SCOPED_TRACE(r.text + (r.line ? " (line)" : " (str)"));
    QoSmartPointer<feed_stream> s(new feed_stream(r.text));
    EXPECT_EQ(read_every(s, r.line), r.reads);
  }
}

TEST(Stream, BytesPutBackAfterTheEndAreStillRead) {
  QoSmartPointer<feed_stream> s(new feed_stream("ab"));
  EXPECT_EQ(read_every(s, true), std::vector<std::string>{"ab"});
  QoSmartPointer<qo_string_t> cd(new qo_string_t("cd\nef", true));
  bool done = false;
  // The end reported above isn't final: the queue is filled again, so reading resumes with "cd".
  s->unget_str(cd, done);
  EXPECT_EQ(read_every(s, true), (std::vector<std::string>{"cd", "ef"}));
}
