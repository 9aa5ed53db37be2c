/*
 * Tests the colour conversions and the function that shifts the brightness of a widget's colour
 * property. Channels run from 0 to 255, saturation and intensity from 0 to 1, and hue is an angle
 * in radians.
 */
#include "telmar/KAV-colorlib.h"

#include <gtest/gtest.h>

#include "platform/toolkit.h"

namespace {

// One sixth of 6.2831852. EXPECT_DOUBLE_EQ allows only a few last-place steps, so a more exact pi
// / 3 would fail here.
constexpr double kSector = 1.0471975333333334;

TEST(ColorLib, ThreeWayMaxAndMin) {
  EXPECT_EQ(max(1, 3, 2), 3);
  // All negative, so a maximum that started from 0 would be caught.
  EXPECT_EQ(max(-1, -3, -2), -1);
  EXPECT_EQ(min(1, 3, 2), 1);
  EXPECT_EQ(min(4, 4, 5), 4);
}

TEST(ColorLib, ConvertsToHsiAndBack) {
  // Intensity 1 for pure red rules out the mean of the channels, which would be 1/3. Greys have
  // hue and saturation 0.
  struct Case {
    short r, g, b;
    double h, s, i;
  } cases[] = {
      {255, 0, 0, 0, 1, 1},
      {0, 255, 0, 2 * kSector, 1, 1},
      {0, 0, 255, 4 * kSector, 1, 1},
      {255, 0, 255, 5 * kSector, 1, 1},  // red and blue tie: the blue rule wins
      {0, 0, 0, 0, 0, 0},
      {255, 255, 255, 0, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.r << "," << c.g << "," << c.b);
    double h, s, i;
    ColorLib::convert2HSI(c.r, c.g, c.b, &h, &s, &i);
    EXPECT_DOUBLE_EQ(h, c.h);
    EXPECT_DOUBLE_EQ(s, c.s);
    EXPECT_DOUBLE_EQ(i, c.i);
    short r, g, b;
    ColorLib::convert2RGB(h, s, i, &r, &g, &b);
    EXPECT_EQ(r, c.r);
    EXPECT_EQ(g, c.g);
    EXPECT_EQ(b, c.b);
  }
}

TEST(ColorLib, GreyIgnoresHueAndOddHuesStayInRange) {
  short r, g, b;
  ColorLib::convert2RGB(3.0, 0, 0.5, &r, &g, &b);
  // 0.5 * 255 = 127.5 is cut down to 127, not rounded up.
  EXPECT_EQ(r, 127);
  EXPECT_EQ(g, 127);
  EXPECT_EQ(b, 127);
  // For hues outside the circle only the range of the channels is checked, not the colour.
  for (double h : {-1.0, -20.0, 6.2831852, 100.0}) {
    ColorLib::convert2RGB(h, 1, 1, &r, &g, &b);
    for (short v : {r, g, b}) {
      EXPECT_GE(v, 0) << h;
      EXPECT_LE(v, 255) << h;
    }
  }
}

TEST(ColorLib, ChangeColorMovesIntensityOfTheProperty) {
  // Red has intensity 1; 1 - 0.2 = 0.8 and 0.8 * 255 = 204, which is cc.
  struct Case {
    const char* from;
    double step;
    const char* to;
  } cases[] = {
      {"#ff0000", -0.2, "#cc0000"},
      {"white", 0.2, "#ffffff"},  // intensity clamped to 1
      {"black", -0.5, "#000000"},
  };
  WSCform form(nullptr, "f");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from);
    ASSERT_EQ(form.setPropertyV("backColor", c.from), 0);
    change_color(&form, "backColor", c.step);
    EXPECT_EQ(form.getPropertyV("backColor").getShort(), WSGIappColorSet()->getColorNo(c.to));
  }
}

TEST(ColorLib, ChangeColorLeavesAnUnknownNumber) {
  WSCform form(nullptr, "f");
  // No colour is registered under this number, so there is nothing to convert and the property
  // must stay as it is.
  form.setPropertyV("foreColor", 30000);
  change_color(&form, "foreColor", 0.2);
  EXPECT_EQ(form.getPropertyV("foreColor").getLong(), 30000);
}

}  // namespace
