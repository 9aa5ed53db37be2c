/*
 * Checks the application's colour set: a colour name or # text gives a positive number that stays
 * the same when asked for again, and that number leads back to the red, green and blue parts.
 * Unknown or malformed text gives -1, and a number without a colour gives null.
 */
#include "platform/toolkit/color.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

TEST(Colours, NamesAndHexTextsGiveNumbersThatStay) {
  struct Case {
    const char* name;
    int r, g, b;
  } cases[] = {
      {"white", 255, 255, 255}, {"black", 0, 0, 0},  {"red", 255, 0, 0},        {"blue", 0, 0, 255},
      {"tomato", 255, 99, 71},  {"Navy", 0, 0, 128}, {"#12aBeF", 18, 171, 239},
  };
  WSCcolorSet* set = WSGIappColorSet();
  for (const Case& c : cases) {
    short number = set->getColorNo(c.name);
    ASSERT_GT(number, 0) << c.name;
    EXPECT_EQ(set->getColorNo(c.name), number) << c.name;
    // Eight chars hold "#", six digits and the end. Tomato (255, 99, 71) becomes "#ff6347", which
    // must share the name's number.
    char hex[8];
    std::snprintf(hex, sizeof hex, "#%02x%02x%02x", c.r, c.g, c.b);
    EXPECT_EQ(set->getColorNo(hex), number) << c.name << " is " << hex;
    const WSDcolor* colour = set->getColor(number);
    ASSERT_NE(colour, nullptr) << c.name;
    int r, g, b;
    colour->getRGB(r, g, b);
    EXPECT_TRUE(r == c.r && g == c.g && b == c.b) << c.name << ": " << r << "," << g << "," << b;
  }
  for (const char* css : {"silver", "gray", "maroon", "purple", "fuchsia", "green", "lime", "olive",
                          "yellow", "teal", "aqua"})
    EXPECT_GT(set->getColorNo(css), 0) << css;
  for (const char* bad : {"nosuch", "#12345", "#gggggg", "#1234567", "#", "", "red "})
    EXPECT_EQ(set->getColorNo(bad), -1) << bad;
  for (short none : {0, -1, 32767}) EXPECT_EQ(set->getColor(none), nullptr) << none;
}

}  // namespace
