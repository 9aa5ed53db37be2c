// Every constant of the header of fixed texts, converted from Shift_JIS (code page 932), is the
// UTF-8 text its comments give. The header is read as text: each constant is a line
// "inline constexpr char NAME[] =" followed by string literals (plain characters and \xHH
// escapes), on the same line or on lines of their own, each line ending in a comment with its
// part of the text.
#include <gtest/gtest.h>

#include <iconv.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

struct Constant {
  std::string name, bytes, text;
};

// The bytes of the string literals in code: plain characters and \xHH escapes.
std::string literal_bytes(const std::string& code) {
  std::string bytes;
  bool inside = false;
  for (std::size_t i = 0; i < code.size(); ++i) {
    const char c = code[i];
    if (c == '"') {
      inside = !inside;
    } else if (inside && c == '\\') {
      EXPECT_EQ(code[i + 1], 'x') << code;
      bytes += static_cast<char>(std::stoi(code.substr(i + 2, 2), nullptr, 16));
      i += 3;
    } else if (inside) {
      bytes += c;
    }
  }
  return bytes;
}

// A line of literals: the code before the comment, the comment's text, and whether the line ends
// the constant. False when the line has no such form.
bool split_part(const std::string& line, std::string& code, std::string& text, bool& last) {
  const std::size_t open = line.find_first_not_of(' ');
  if (open == std::string::npos || line[open] != '"') return false;
  std::size_t at = line.find("\"  // ");
  last = false;
  if (at == std::string::npos) {
    at = line.find("\";  // ");
    last = true;
  }
  if (at == std::string::npos) return false;
  code = line.substr(open, at + 1 - open);
  text = line.substr(at + (last ? 7 : 6));
  return true;
}

std::vector<Constant> read_constants() {
  std::ifstream header(TELMAR_TEXTS_HEADER);
  EXPECT_TRUE(header.good()) << TELMAR_TEXTS_HEADER;
  const std::string start = "inline constexpr char ";
  std::vector<Constant> constants;
  std::size_t declared = 0;
  std::string line;
  while (std::getline(header, line)) {
    if (line.find("constexpr") != std::string::npos) ++declared;
    if (line.compare(0, start.size(), start) != 0) continue;
    const std::size_t name_end = line.find("[] =", start.size());
    if (name_end == std::string::npos) continue;
    Constant c{line.substr(start.size(), name_end - start.size()), "", ""};
    std::string rest = line.substr(name_end + 4);
    for (bool last = false; !last;) {
      if (rest.empty() && !std::getline(header, rest)) break;
      std::string code, text;
      if (!split_part(rest, code, text, last)) {
        ADD_FAILURE() << "unreadable line of " << c.name << ": " << rest;
        break;
      }
      c.bytes += literal_bytes(code);
      c.text += text;
      rest.clear();
    }
    constants.push_back(c);
  }
  EXPECT_EQ(constants.size(), declared) << "a constant in another form";
  return constants;
}

std::string from_cp932(const std::string& bytes) {
  iconv_t cd = iconv_open("UTF-8", "CP932");
  EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
  std::string in = bytes, out(bytes.size() * 4 + 4, '\0');
  char* ip = in.data();
  char* op = out.data();
  std::size_t il = in.size(), ol = out.size();
  const std::size_t r = iconv(cd, &ip, &il, &op, &ol);
  iconv_close(cd);
  if (r == static_cast<std::size_t>(-1)) return "(not CP932)";
  out.resize(out.size() - ol);
  return out;
}

TEST(Texts, EveryConstantIsItsComment) {
  const std::vector<Constant> constants = read_constants();
  EXPECT_FALSE(constants.empty());
  for (const Constant& c : constants) {
    EXPECT_FALSE(c.text.empty()) << c.name;
    EXPECT_EQ(from_cp932(c.bytes), c.text) << c.name;
  }
}

}  // namespace
