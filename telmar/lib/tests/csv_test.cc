#include "telmar/KAV-csv.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <list>
#include <ostream>
#include <string>
#include <vector>

namespace {

using Fields = std::vector<std::string>;

// What CSV::write puts on a stream for fields, and its result.
std::string written(const std::list<std::string>& fields, bool* result) {
  char* buf = nullptr;
  std::size_t size = 0;
  std::FILE* f = open_memstream(&buf, &size);
  *result = CSV::write(f, fields);
  std::fclose(f);
  std::string out(buf, size);
  std::free(buf);
  return out;
}

// Reads text line by line: the result and the fields of each CSV::read until it returns false,
// that last call included.
struct Line {
  bool ok;
  Fields fields;
  bool operator==(const Line&) const = default;
};

void PrintTo(const Line& line, std::ostream* os) {
  *os << (line.ok ? "true {" : "false {");
  for (const std::string& f : line.fields) *os << testing::PrintToString(f) << " ";
  *os << "}";
}

std::vector<Line> read_all(const std::string& text) {
  std::string copy = text;
  std::FILE* f = copy.empty() ? std::fopen("/dev/null", "rb")
                              : fmemopen(copy.data(), copy.size(), "rb");
  std::vector<Line> lines;
  std::list<std::string> fields{"stale"};
  for (int guard = 0; guard < 100; ++guard) {
    const bool ok = CSV::read(f, fields);
    lines.push_back({ok, Fields(fields.begin(), fields.end())});
    if (!ok) break;
  }
  std::fclose(f);
  return lines;
}

TEST(Csv, Writes) {
  bool result = true;
  EXPECT_EQ(written({"a\"b", ""}, &result), "\"a\"\"b\",\"\"\n");
  EXPECT_FALSE(result);
  EXPECT_EQ(written({}, &result), "\n");
  EXPECT_EQ(written({"x,y", "line\nfeed", "\x95\x5C"}, &result), "\"x,y\",\"line\nfeed\",\"\x95\x5C\"\n");
  // A double quote after a Shift_JIS lead byte is doubled as any other.
  EXPECT_EQ(written({"devid", "\x82\"x", "y\x82"}, &result), "\"devid\",\"\x82\"\"x\",\"y\x82\"\n");
}

TEST(Csv, WriteReportsAStreamError) {
  std::FILE* f = std::fopen("/dev/full", "w");
  ASSERT_NE(f, nullptr);
  setvbuf(f, nullptr, _IONBF, 0);
  EXPECT_TRUE(CSV::write(f, {"a"}));  // true: the stream reported an error
  std::fclose(f);
}

TEST(Csv, Reads) {
  struct Case {
    std::string text;
    std::vector<Line> lines;
  } cases[] = {
      {"x,\"y,z\",,\"q\"\"r\"\n", {{true, {"x", "y,z", "", "q\"r"}}, {false, {}}}},
      {"\"devid\",\"x\"   \n", {{true, {"devid", "x"}}, {false, {}}}},
      // Something after a closing quote: false, the fields so far (that one included) kept.
      {"\"a\"b\n", {{false, {"a"}}}},
      {"\"a\",\"b\"c\n", {{false, {"a", "b"}}}},
      {"\"last\"", {{true, {"last"}}, {false, {}}}},       // a quoted last field, then the end
      {"bare", {{true, {"bare"}}, {false, {}}}},
      {" a \"b\" , c\n", {{true, {" a \"b\" ", " c"}}, {false, {}}}},
      {"\"a\"  ,\"b\"\n", {{true, {"a", "b"}}, {false, {}}}},
      {std::string("a\0b,c\n", 6), {{true, {"a", "c"}}, {false, {}}}},
      {std::string("\"a\0b\",c\n", 8), {{true, {"a", "c"}}, {false, {}}}},
      {"\n", {{true, {""}}, {false, {}}}},
      {"", {{false, {}}}},
      {"a,b\nc\n", {{true, {"a", "b"}}, {true, {"c"}}, {false, {}}}},
      {"\"multi\nline\"\n", {{true, {"multi\nline"}}, {false, {}}}},
      {"a,", {{false, {"a"}}}},
  };
  for (const Case& c : cases) EXPECT_EQ(read_all(c.text), c.lines) << c.text;
}

TEST(Csv, BadInput) {
  struct Case {
    std::string text;
    std::vector<Line> lines;
  } cases[] = {
      // A quoted field open at the end of the file: false, the partial field dropped.
      {"a,\"open", {{false, {"a"}}}},
      {"\"open\"\"", {{false, {}}}},
      // Carriage returns: a bare last field keeps it, a quoted one drops it.
      {"a,b\r\n\"c\"\r\n", {{true, {"a", "b\r"}}, {true, {"c"}}, {false, {}}}},
      // Bytes 0x80-0xFF pass unchanged.
      {"\x80\xFF,\"\x95\x5C\xA0\"\n", {{true, {"\x80\xFF", "\x95\x5C\xA0"}}, {false, {}}}},
  };
  for (const Case& c : cases) EXPECT_EQ(read_all(c.text), c.lines) << c.text;

  const std::string big(4u << 20, 'z');  // a 4 MiB bare field is read whole
  EXPECT_EQ(read_all(big + ",end\n"), (std::vector<Line>{{true, {big, "end"}}, {false, {}}}));
}

TEST(Csv, ReadsBackWhatItWrote) {
  const std::list<std::string> fields = {"plain", "", "\"quoted\"", "a,b", "two\nlines",
                                         " spaced ", "\x82\xA0\x95\x5C", "cr\r", "\x82\"x",
                                         "\x82\"\"", "lead\x82", "\x82", "\x82,\x82\n"};
  bool result = true;
  const std::string text = written(fields, &result) + written({"next"}, &result);
  EXPECT_EQ(read_all(text), (std::vector<Line>{{true, Fields(fields.begin(), fields.end())},
                                               {true, {"next"}},
                                               {false, {}}}));
}

TEST(Csv, GetField) {
  std::string text = "\"q\"  x,bare\n";
  std::FILE* f = fmemopen(text.data(), text.size(), "rb");
  std::string field;
  EXPECT_TRUE(CSV::getfield(f, field));
  EXPECT_EQ(field, "q");
  EXPECT_EQ(std::fgetc(f), 'x');  // the blanks after the closing quote are skipped
  EXPECT_EQ(std::fgetc(f), ',');
  EXPECT_TRUE(CSV::getfield_nocomma(f, field));
  EXPECT_EQ(field, "bare");
  EXPECT_EQ(std::fgetc(f), '\n');  // the line feed stays to be read
  EXPECT_TRUE(CSV::getfield_nocomma(f, field));
  EXPECT_EQ(field, "");
  EXPECT_FALSE(CSV::getfield(f, field));
  std::fclose(f);
}

}  // namespace
