// Values beyond the range of what holds them: floating variants read as integers, a slider's
// maximum.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>

#include "platform/toolkit/input.h"
#include "platform/toolkit/variant.h"
#include "platform/toolkit/widget.h"
#include "toolkit_test_support.h"

namespace {

// Fractions are cut toward zero, NaN reads as 0, and values outside the range stop at its ends.
// 0x1p63 is one more than the LONG_MAX of a 64-bit long, the first double that no longer fits.
TEST(Range, FloatingVariantsReadAsIntegersTruncateAndStopAtTheEnds) {
  struct Case {
    double value;
    long want;
  } cases[] = {
      {2.9, 2},
      {-2.9, -2},
      {NAN, 0},
      {INFINITY, LONG_MAX},
      {-INFINITY, LONG_MIN},
      {1e300, LONG_MAX},
      {-1e300, LONG_MIN},
      {0x1p63, LONG_MAX},
  };
  WSCvlabel label(nullptr, "l");
  for (const Case& c : cases) {
    label.setVariantData("d", c.value);
    EXPECT_EQ(label.getVariantData("d").getLong(), c.want) << c.value;
  }
  // Geometry properties stop much earlier than a long: 1e300 becomes 32767.
  label.setPropertyV("x", 1e300);
  label.setPropertyV("width", NAN);
  EXPECT_EQ(label.getPropertyV("x").getLong(), 32767);
  EXPECT_EQ(label.getPropertyV("width").getLong(), 0);
}

TEST(Range, ASliderMaximumBeyondAnIntStopsThere) {
  WSCwindow window(nullptr, "w");
  window.setPropertyV("width", 300);
  window.setPropertyV("height", 100);
  auto* slider = new WSCvslider(&window, "s");
  slider->setPropertyV("width", 128);
  slider->setPropertyV("height", 20);
  slider->setPropertyV("maximum", LONG_MAX);
  window.setVisible(true);
  EXPECT_EQ(slider->getMaximum(), INT_MAX);
  slider->setPropertyV("value", LONG_MAX);
  EXPECT_EQ(slider->getValue(), INT_MAX);
  toolkit_test::move(slider, 64, 5);
  toolkit_test::press();
  // A width of 128 gives positions 0 to 127. Adding 63, half of 127, rounds to the nearest value:
  // (64 * 2147483647 + 63) / 127 = 1082196484. The 64L keeps the product from overflowing an int.
  EXPECT_EQ(slider->getValue(), (64L * INT_MAX + 63) / 127);
  toolkit_test::move(slider, 127, 5);
  toolkit_test::release();
  EXPECT_EQ(slider->getValue(), INT_MAX);
  // Already at the maximum, so a step up must neither overflow nor wrap.
  toolkit_test::key(WSK_Right);
  EXPECT_EQ(slider->getValue(), INT_MAX);
  toolkit_test::key(WSK_Left);
  EXPECT_EQ(slider->getValue(), INT_MAX - 1L);
}

}  // namespace
