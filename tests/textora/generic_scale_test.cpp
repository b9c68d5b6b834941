#include "textora/generic_scale.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using scales = textora::generic_scale<double>;

TEST(GenericScale, RoundRasters) {
  struct Case {
    double low, high;
    std::size_t count;
    double minor, low_value;
    std::size_t low_tick, ticks;
    int small;
  };
  for (const Case& c : {Case{0, 80, 10, 5, 0, 0, 1, 1}, Case{3, 23, 5, 1, 3, 3, 4, 0},
                        Case{0, 1, 0, 0.5, 0, 0, 1, 0}, Case{0, 2, 1, 1, 0, 0, 1, 0},
                        Case{-1, 1, 4, 0.1, -1, 0, 4, -1}, Case{-7, 13, 1, 10, 0, 0, 1, 1},
                        Case{-0.55, 10, 3, 1, 0, 0, 4, 0}, Case{1.2, 1.6, 2, 0.1, 1.2, 0, 1, -1},
                        Case{-12, 300, 100, 1, -12, 3, 4, 0}}) {
    const scales::scale s = scales::create(c.low, c.high, c.count);
    EXPECT_NEAR(s.minor, c.minor, 1e-12) << c.low << " " << c.high;
    EXPECT_NEAR(s.low_value, c.low_value, 1e-12) << c.low << " " << c.high;
    EXPECT_EQ(s.low_tick, c.low_tick) << c.low << " " << c.high;
    EXPECT_EQ(s.ticks, c.ticks) << c.low << " " << c.high;
    EXPECT_EQ(s.small, c.small) << c.low << " " << c.high;
  }
}

TEST(GenericScale, NegativeTickIndexWrapsIntoThePeriod) {
  // Ticks of 1 with a major tick every 5: the first tick, -1, is the fourth after the major -5.
  const scales::scale t = scales::create(-1, 3, 1);
  EXPECT_EQ(t.minor, 1);
  EXPECT_EQ(t.ticks, 4u);
  EXPECT_EQ(t.low_value, -1);
  EXPECT_EQ(t.low_tick, 4u);
}

// An empty or reversed span has no raster; neither has a span that is not finite, for which
// the search for a round step would never end.
TEST(GenericScale, SpansWithoutARasterAreConstraintErrors) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  constexpr double big = std::numeric_limits<double>::max();
  struct Case {
    double low, high;
  };
  for (const Case& c : {Case{5, 5}, Case{6, 5}, Case{0, inf}, Case{-inf, 0}, Case{-inf, inf},
                        Case{nan, 1}, Case{0, nan}, Case{nan, nan}, Case{-big, big}}) {
    EXPECT_THROW((void)scales::create(c.low, c.high, 3), errors::constraint_error)
        << c.low << " " << c.high;
  }
  EXPECT_NO_THROW((void)scales::create(0, big, 10));
  EXPECT_NO_THROW((void)textora::generic_scale<float>::create(-1e-40f, 1e-40f, 2));
}

// A span so small that its step underflows to zero, or so small against its bounds that
// every tick would fall on one value, has no raster either; the search for a step ends.
TEST(GenericScale, SpansTooSmallForTicksAreConstraintErrors) {
  struct Case {
    double low, high;
    std::size_t count;
  };
  for (const Case& c : {Case{0, 1e-323, 10}, Case{0, 4.9e-324, 2}, Case{1e6, 1e6 + 1e-10, 4},
                        Case{-1e300, std::nextafter(-1e300, 0.0), 1}}) {
    EXPECT_THROW((void)scales::create(c.low, c.high, c.count), errors::constraint_error)
        << c.low << " " << c.high;
  }
  EXPECT_NO_THROW((void)scales::create(1e6, 1e6 + 1e-6, 4));
}

}  // namespace
