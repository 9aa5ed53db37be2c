/*
 * Checks a string hash against known values and checks that its zero-terminated and counted forms
 * agree, bytes above 0x7F included.
 */
#include "qo/hash.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(Hash, KnownValues) {
  unsigned char const ff = 0xFF;
  // The numbers fit h * 3 + byte + 1 for each byte: 98 * 3 + 99 = 393, then 393 * 3 + 100 = 1279.
  EXPECT_EQ(mkhashval(0, "abc"), 1278973141u);       // 98, 393, 1279; x 999979
  EXPECT_EQ(mkhashval(5, ""), 5u * 999979u);
  EXPECT_EQ(mkhashval(0, ""), 0u);
  EXPECT_EQ(mkhashval(0, &ff, 1), 256u * 999979u);   // 0xFF counts 255, not -1
  EXPECT_EQ(mkhashval(0, "\xff"), 256u * 999979u);
  EXPECT_EQ(mkhashval(7, &ff, 0), 7u * 999979u);
}

TEST(Hash, TextAndCountedFormsAgree) {
  char const* const texts[] = {"", "a", "abc", "\x80\xff\x01", "nil", "a much longer text that wraps"};
  for (unsigned seed : {0u, 1u, 0xFFFFFFFFu})
    for (char const* t : texts)
      EXPECT_EQ(mkhashval(seed, t), mkhashval(seed, t, static_cast<int>(std::strlen(t))))
          << "seed " << seed << " text \"" << t << "\"";
}

