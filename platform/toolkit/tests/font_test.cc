/*
 * Loads a table of font rows, good and malformed, and checks which ones count and what the fonts
 * measure.
 */
#include "platform/toolkit/font.h"

#include <gtest/gtest.h>

namespace {

TEST(Fonts, HeadlessMetricsFollowTheLoadedTable) {
  const char* table[] = {
      "14,0,0,0,400,0,0,0,128,1,2,1,1,Terminal",
      "-17,0,0,0,700,0,0,0,128,1,2,1,1,Terminal",
      "20,0,0",                                   // 3 fields
      "x,0,0,0,400,0,0,0,128,1,2,1,1,Terminal",   // height not a number
      "20,0,0,0,400,0,0,0,128,1,2,1,1,Terminal,extra",
      "0,0,0,0,400,0,0,0,128,1,2,1,1,",
  };
  EXPECT_EQ(WSGFloadFontData(table, 6), 3);
  WSCfontSet* set = WSGIappFontSet();
  EXPECT_EQ(set->getFont(0)->getFontHeight(), 14);
  EXPECT_STREQ(set->getFont(0)->getFaceName(), "Terminal");
  // A negative height in the table is taken without its sign.
  EXPECT_EQ(set->getFont(1)->getFontHeight(), 17);
  EXPECT_EQ(set->getFont(1)->getWeight(), 700);
  // An index without a usable font still gives one, 12 high, not null.
  for (long refused : {2L, 3L, 4L, 5L, 6L, 99L, -1L})
    EXPECT_EQ(set->getFont(refused)->getFontHeight(), 12) << refused;
  EXPECT_EQ(set->getFont(1)->getStringWidth("ab"), 16);
  // Widths go by bytes, 8 px each: two plus one make 24.
  EXPECT_EQ(set->getStringWidth(0, "\x82\xA0" "a"), 24);
  EXPECT_EQ(set->getFont(0)->getStringWidth(nullptr), 0);
}

}  // namespace
