#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "telmar/KAV-database.h"

namespace {

TEST(DbEndian, LittleEndianHostKeepsBytesAndReversalReverses) {
  int value = 0x01020304;
  endian_conv(&value, sizeof value);
  EXPECT_EQ(value, 0x01020304);  // the build hosts are little-endian
  struct Case {
    std::vector<unsigned char> in, out;
  };
  const Case cases[] = {{{}, {}}, {{1}, {1}}, {{1, 2}, {2, 1}}, {{1, 2, 3}, {3, 2, 1}},
                        {{1, 2, 3, 4, 5, 6, 7, 8}, {8, 7, 6, 5, 4, 3, 2, 1}}};
  for (Case c : cases) {
    reverse_bytes(c.in.data(), static_cast<int>(c.in.size()));
    EXPECT_EQ(c.in, c.out);
  }
}

TEST(DbHeader, TenLittleEndianBytes) {
  FILE* stream = std::tmpfile();
  ASSERT_NE(stream, nullptr);
  database_header header;
  header.flag = 1;
  header.older = 1;
  header.key_length = 0x0201;
  header.data_length = -2;
  ASSERT_TRUE(header.write(stream));
  EXPECT_EQ(std::ftell(stream), 10);
  std::rewind(stream);
  unsigned char bytes[10];
  ASSERT_EQ(std::fread(bytes, 1, 10, stream), 10u);
  const std::vector<unsigned char> expected{1, 1, 1, 2, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(std::vector<unsigned char>(bytes, bytes + 10), expected);
  std::rewind(stream);
  database_header back;
  ASSERT_TRUE(back.read(stream));
  EXPECT_TRUE(back.in_use());
  EXPECT_EQ(back.older, 1);
  EXPECT_EQ(back.key_length, 0x0201);
  EXPECT_EQ(back.data_length, -2);
  // A short header is a failed read.
  std::rewind(stream);
  std::fseek(stream, 1, SEEK_SET);
  EXPECT_FALSE(back.read(stream));
  std::fclose(stream);
}

TEST(DbCommonDir, SlashAppendedWhenMissing) {
  struct Case {
    const char* folder;
    const char* stored;
  };
  const Case cases[] = {{"/a/b", "/a/b/"}, {"/a/b/", "/a/b/"}, {"c:\\x\\", "c:\\x\\"},
                        {"rel", "rel/"},   {"", ""},            {nullptr, ""}};
  EXPECT_EQ(LocalDBaccess::get_common_dir(), "");
  for (const Case& c : cases) {
    LocalDBaccess::set_common_dir(c.folder);
    EXPECT_EQ(LocalDBaccess::get_common_dir(), c.stored);
  }
  LocalDBaccess::set_common_dir("");
}

}  // namespace
