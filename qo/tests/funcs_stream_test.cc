/*
 * Checks the stream built-ins over three kinds of stream: files, strings that may be written, and
 * read-only strings. The rows given to run are calls on one shared stream, carried out in order,
 * so each row starts at the position the row before it left. Written text is checked at its source
 * afterwards, through the string element kept from string_stream or by reading the file back.
 * Files live in a temporary folder that is removed at the end of the test.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "funcs_test_support.h"
#include "qo/builtin.h"

using qotest::num;
using qotest::str;
using qotest::symbol;

namespace {

// A temporary folder, removed with what the test left in it.
class temp_dir {
 public:
  // An unset or empty TMPDIR falls back to /tmp. mkdtemp replaces the six X characters in place,
  // so path holds the real folder name from here on.
  temp_dir() {
    char const* dir = std::getenv("TMPDIR");
    path = std::string(dir && *dir ? dir : "/tmp") + "/qo_funcs_stream_XXXXXX";
    EXPECT_NE(mkdtemp(path.data()), nullptr);
  }
  // The files go first, because rmdir removes only an empty folder. A name that was handed out but
  // never created just makes its unlink fail, which is ignored.
  ~temp_dir() {
    for (std::string const& f : made) unlink(f.c_str());
    rmdir(path.c_str());
  }
  // A path inside, removed with the folder.
  std::string file(char const* name) {
    // Only the name is recorded; creating the file is up to the test.
    made.push_back(path + "/" + name);
    return made.back();
  }
  // Reads the whole file in binary mode, so line ends are compared exactly as they were written.
  static std::string contents(std::string const& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::string path;

 private:
  // Paths handed out by file, kept for the destructor.
  std::vector<std::string> made;
};

class StreamBuiltins : public qotest::FuncsTest {
 protected:
  // A string stream over a new string holding text.
  qo_element_t string_stream(char const* text, bool read_only, qo_element_t* target = nullptr) {
    qo_element_t s = str(text);
    // target receives the same string object the stream works on, so a test can see afterwards
    // what was written to it.
    if (target) *target = s;
    return result("make-string-stream", {s, read_only ? qo_element_t().t() : qo_element_t()});
  }
};

TEST_F(StreamBuiltins, TheGroupIsBoundInOrder) {
  char const* const names[] = {
      "stream?",     "make-file-stream", "make-string-stream", "make-buffer-stream", "io::close",   "io::flush",
      "io::eof?",    "io::error?",       "io::tell",           "io::seek-cur", "io::seek-set",
      "io::seek-end", "io::getb",        "io::getl",           "io::gets",    "io::gets'",
      "io::putb",    "io::putl",         "io::puts",           "io::puts'",   "io::ungetb",
      "io::ungetl",  "io::ungets",       "io::peep-memory"};
  std::list<func_register_t> const& list = __qo_funcs(QO_FUNCS_STREAM);
  // This has to stop the test on a mismatch, since the loop below advances the iterator once per
  // name without looking for the end of the list.
  ASSERT_EQ(list.size(), std::size(names));
  auto entry = list.begin();
  for (char const* name : names) EXPECT_STREQ((entry++)->name, name);
}

// Apart from stream?, which answers #f for values of other kinds, the built-ins here report a
// wrong kind by argument number and expected type. Strings are not taken in place of streams.
TEST_F(StreamBuiltins, CountsAndKinds) {
  qo_element_t s = string_stream("ab", false);
  qo_element_t nil;
  run({
      {"stream?", {}, "error: too few arguments specified"},
      {"stream?", {s, s}, "error: too many arguments specified"},
      {"stream?", {s}, "#t"},
      {"stream?", {str("a")}, "#f"},
      {"stream?", {num(1)}, "#f"},
      {"make-file-stream", {str("x")}, "error: too few arguments specified"},
      {"make-file-stream", {num(1), str("r")}, "error: arg(1) 1 isn't qo_string_t"},
      {"make-file-stream", {str("x"), num(1)}, "error: arg(2) 1 isn't qo_string_t"},
      {"make-string-stream", {num(5), nil}, "error: arg(1) 5 isn't qo_string_t"},
      {"make-string-stream", {str("a")}, "error: too few arguments specified"},
      {"io::getb", {}, "error: too few arguments specified"},
      {"io::getb", {s, s}, "error: too many arguments specified"},
      {"io::getb", {str("ab")}, "error: arg(1) \"ab\" isn't qo_stream_base_t"},
      {"io::close", {nil}, "error: arg(1) nil isn't qo_stream_base_t"},
      {"io::seek-set", {s, symbol("a")}, "error: arg(2) a isn't integer"},
      {"io::seek-set", {s, num(0), num(0)}, "error: too many arguments specified"},
      {"io::putb", {s}, "error: too few arguments specified"},
      {"io::puts", {s, num(1)}, "error: arg(2) 1 isn't qo_string_t"},
      {"io::ungetb", {s, str("a")}, "error: arg(2) \"a\" isn't integer"},
      {"io::ungets", {s, num(1)}, "error: arg(2) 1 isn't qo_string_t"},
  });
}

// Every operation on a closed stream fails, whatever its kind; so does a
// second close.
TEST_F(StreamBuiltins, ClosedStreamsRefuseEveryOperation) {
  // Declared before the streams, so it is destroyed after them and the file is closed before its
  // folder goes away.
  temp_dir dir;
  std::string path = dir.file("closed");
  qo_element_t file = result("make-file-stream", {str(path.c_str()), str("w+")});
  qo_element_t text;
  qo_element_t string = string_stream("ab", false, &text);
  qo_element_t borrowed = string_stream("ab", true);
  // The three kinds are a file opened for reading and writing, a writable string stream and a
  // read-only one.
  for (qo_element_t const& s : {file, string, borrowed}) {
    // The first close must succeed; the table then opens with the second close, which is an error.
    // Closing does not change the kind of the value, so stream? still answers #t.
    ASSERT_EQ(call("io::close", {s}), "#t");
    run({
        {"io::close", {s}, "error: illegal operation"},
        {"io::flush", {s}, "error: illegal operation"},
        {"io::eof?", {s}, "error: illegal operation"},
        {"io::error?", {s}, "error: illegal operation"},
        {"io::tell", {s}, "error: illegal operation"},
        {"io::seek-cur", {s, num(0)}, "error: illegal operation"},
        {"io::seek-set", {s, num(0)}, "error: illegal operation"},
        {"io::seek-end", {s, num(0)}, "error: illegal operation"},
        {"io::getb", {s}, "error: illegal operation"},
        {"io::getl", {s}, "error: illegal operation"},
        {"io::gets", {s}, "error: illegal operation"},
        {"io::gets'", {s}, "error: illegal operation"},
        {"io::putb", {s, num(1)}, "error: illegal operation"},
        {"io::putl", {s, num(1)}, "error: illegal operation"},
        {"io::puts", {s, str("a")}, "error: illegal operation"},
        {"io::puts'", {s, str("a")}, "error: illegal operation"},
        {"io::ungetb", {s, num(1)}, "error: illegal operation"},
        {"io::ungetl", {s, num(1)}, "error: illegal operation"},
        {"io::ungets", {s, str("a")}, "error: illegal operation"},
        {"stream?", {s}, "#t"},
    });
  }
  // Neither the close nor the refused writes may have touched the string below the stream.
  EXPECT_EQ(text.show(false), "\"ab\"");
}

// Both line readers stop after a newline; io::gets keeps it and io::gets' drops it. At the end the
// readers give nil, which is not an error state. A seek to -1 is refused, while offset 3 lies just
// behind the newline, so "cd" can be read again.
TEST_F(StreamBuiltins, ReadsBytesLettersAndLines) {
  qo_element_t s = string_stream("ab\ncd", true);
  run({
      {"io::getb", {s}, "97"},
      {"io::gets", {s}, "\"b\\n\""},
      {"io::gets'", {s}, "\"cd\""},
      {"io::eof?", {s}, "#t"},
      {"io::gets", {s}, "nil"},
      {"io::getb", {s}, "nil"},
      {"io::getl", {s}, "nil"},
      {"io::error?", {s}, "#f"},
      {"io::seek-set", {s, num(-1)}, "#f"},
      {"io::tell", {s}, "6"},
      {"io::seek-set", {s, num(3)}, "#t"},
      {"io::gets'", {s}, "\"cd\""},
  });
  // A two-byte letter of the default set, then a lone lead byte at the end.
  qo_element_t sjis = string_stream("\x82\xa0", false);
  // The letter comes back as one number made of both bytes, 0x82a0. After the byte 0x82 is
  // written, the seek to one before the end leaves only that lead byte to read, and half a letter
  // gives nil.
  run({
      {"io::getl", {sjis}, std::to_string(0x82a0).c_str()},
      {"io::seek-end", {sjis, num(-1)}, "#t"},
      {"io::putb", {sjis, num(0x82)}, "130"},
      {"io::seek-end", {sjis, num(-1)}, "#t"},
      {"io::getl", {sjis}, "nil"},
  });
}

// Items are written in order and keep their low bits; a bad item ends the
// call after the ones before it are written.
TEST_F(StreamBuiltins, WritesItemsInOrder) {
  qo_element_t text;
  qo_element_t w = string_stream("", false, &text);
  // Low bits by width: io::putb turns 361 into 361 - 256 = 105 and -255 into 1, while io::putl
  // turns 0x100000041 into 65. The answer is the last item written. The symbol is arg(3) because
  // the stream counts as arg(1), and the 1 behind it is not written.
  run({
      {"io::putb", {w, num(104), num(361)}, "105"},
      {"io::putl", {w, num(0x100000041LL)}, "65"},
      {"io::putl", {w, num(-1)}, "-1"},
      {"io::putb", {w, num(-255), symbol("q"), num(1)}, "error: arg(3) q isn't integer"},
      {"io::puts", {w, str("p"), str("")}, "\"\""},
      {"io::puts'", {w, str("x"), str("y")}, "\"y\""},
      {"io::tell", {w}, "10"},
      {"io::flush", {w}, "#t"},
  });
  // Ten bytes in all, as io::tell said: h, i, A, 0xff, 0x01, p, then x and y, each with the
  // newline that io::puts' adds.
  EXPECT_EQ(text.show(false), "\"hiA\xff\x01px\\ny\\n\"");

  qo_element_t ro_text;
  qo_element_t ro = string_stream("ab", true, &ro_text);
  // A write to a read-only stream answers nil without an error, even for an empty string. The
  // first item that cannot be written ends the call, so the symbol behind it is never checked.
  run({
      {"io::puts", {ro, str("zz")}, "nil"},
      {"io::putb", {ro, num(1), symbol("not-checked")}, "nil"},
      {"io::puts'", {ro, str("")}, "nil"},
      {"io::flush", {ro}, "#t"},
  });
  EXPECT_EQ(ro_text.show(false), "\"ab\"");
}

// Items put back are read in the order they were put back, ahead of the z in the string. 0x161
// keeps its low byte 0x61, which is the 97 read first. The 99 in the same call does not appear in
// the reads that follow.
TEST_F(StreamBuiltins, PutBackIsReadFirstInOrder) {
  qo_element_t s = string_stream("z", true);
  run({
      {"io::ungetb", {s, num(0x161), num(99)}, "#t"},
      {"io::ungets", {s, str("xy")}, "#t"},
      {"io::ungetl", {s, num(0x82a0)}, "#t"},
      {"io::getb", {s}, "97"},
      {"io::gets", {s}, "\"xy\x82\xa0z\""},
  });
  // A seek throws away what was put back, even one that moves by 0. The stream was already read to
  // its end, so the next read gives nil instead of 1.
  run({
      {"io::ungetb", {s, num(1)}, "#t"},
      {"io::seek-cur", {s, num(0)}, "#t"},
      {"io::getb", {s}, "nil"},
  });
}

// The same file is written, read and appended to through separate streams. Each mode allows only
// its own direction: reading the "w" stream gives nil and sets its error state, and writing the
// "r" stream gives nil.
TEST_F(StreamBuiltins, FileStreams) {
  temp_dir dir;
  std::string path = dir.file("lines");
  qo_element_t f = result("make-file-stream", {str(path.c_str()), str("w")});
  // The position counts bytes: "x" with its newline makes 2 and "yz" another 2, hence 4.
  run({
      {"io::puts'", {f, str("x")}, "\"x\""},
      {"io::puts", {f, str("yz")}, "\"yz\""},
      {"io::tell", {f}, "4"},
      {"io::flush", {f}, "#t"},
      {"io::getb", {f}, "nil"},
      {"io::error?", {f}, "#t"},
      {"io::close", {f}, "#t"},
  });
  // Looked at only after the close above, when everything written has reached the file.
  EXPECT_EQ(temp_dir::contents(path), "x\nyz");

  qo_element_t g = result("make-file-stream", {str(path.c_str()), str("r")});
  // Offset 1 is the newline after x, read as 10, and one before the end is z.
  run({
      {"io::gets", {g}, "\"x\\n\""},
      {"io::gets'", {g}, "\"yz\""},
      {"io::gets'", {g}, "nil"},
      {"io::eof?", {g}, "#t"},
      {"io::seek-set", {g, num(1)}, "#t"},
      {"io::getb", {g}, "10"},
      {"io::putb", {g, num(1)}, "nil"},
      {"io::seek-end", {g, num(-1)}, "#t"},
      {"io::getb", {g}, std::to_string('z').c_str()},
  });

  // The mode reaches the C library as it is: "x" refuses a file that exists.
  std::string open_error =
      "error: could not open file " + path + ": mode=[wx]: ";
  EXPECT_EQ(call("make-file-stream", {str(path.c_str()), str("wx")}), open_error);
  // The refused open must not have emptied the file, as a plain "w" would have done.
  EXPECT_EQ(temp_dir::contents(path), "x\nyz");
  qo_element_t a = result("make-file-stream", {str(path.c_str()), str("a")});
  EXPECT_EQ(call("io::puts", {a, str("!")}), "\"!\"");
  EXPECT_EQ(call("io::close", {a}), "#t");
  EXPECT_EQ(temp_dir::contents(path), "x\nyz!");
}

}  // namespace
