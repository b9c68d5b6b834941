// The IHLS colour model against the values its definition fixes.
#include "gdk/color/ihls.hpp"

#include <gtest/gtest.h>

#include <array>

#include "textora/errors.hpp"

namespace ihls = gdk::color::ihls;

namespace {

// Value initialization also zeroes the pixel field, which expect_rgb checks in results.
GdkColor rgb(std::uint16_t red, std::uint16_t green, std::uint16_t blue) {
  GdkColor color{};
  color.red = red;
  color.green = green;
  color.blue = blue;
  return color;
}

void expect_rgb(const GdkColor& color, std::uint16_t red, std::uint16_t green, std::uint16_t blue) {
  EXPECT_EQ(color.red, red);
  EXPECT_EQ(color.green, green);
  EXPECT_EQ(color.blue, blue);
  EXPECT_EQ(color.pixel, 0U);
}

TEST(Ihls, PrimaryColoursHaveTheirHues) {
  struct sample {
    GdkColor color;
    ihls::gdk_ihls_color expected;
  };
  const sample samples[] = {
      {rgb(65535, 0, 0), {0, 13933, 65535}},
      {rgb(0, 65535, 0), {21845, 46871, 65535}},
      {rgb(0, 0, 65535), {43690, 4732, 65535}},
  };
  for (const sample& s : samples) {
    const ihls::gdk_ihls_color got = ihls::to_ihls(s.color);
    EXPECT_EQ(got.hue, s.expected.hue);
    EXPECT_EQ(got.luminance, s.expected.luminance);
    EXPECT_EQ(got.saturation, s.expected.saturation);
  }
}

// A grey has no hue of its own, so the model reports a fixed quarter turn, 65536 / 4 = 16384.
// Equal channels must come back exactly, whichever flag to_rgb gets.
TEST(Ihls, GreysHaveHueQuarterAndNoSaturation) {
  for (const std::uint16_t level : {0, 1, 1000, 32768, 65534, 65535}) {
    const ihls::gdk_ihls_color got = ihls::to_ihls(rgb(level, level, level));
    EXPECT_EQ(got.hue, 16384) << level;
    EXPECT_EQ(got.saturation, 0) << level;
    EXPECT_EQ(got.luminance, level) << level;
    expect_rgb(ihls::to_rgb(got, false), level, level, level);
    expect_rgb(ihls::to_rgb(got, true), level, level, level);
  }
}

TEST(Ihls, LuminanceAndSaturationClampAtTheirEnds) {
  const ihls::gdk_ihls_color colour{1000, 30000, 20000};
  // Plain 16-bit arithmetic would wrap here: 30000 + 65535 = 95535 would become 29999. The
  // operations stop at 65535 or 0 instead.
  EXPECT_EQ(ihls::lighten(colour, 65535).luminance, 65535);
  EXPECT_EQ(ihls::darken(colour, 65535).luminance, 0);
  EXPECT_EQ(ihls::purify(colour, 65535).saturation, 65535);
  EXPECT_EQ(ihls::impurify(colour, 65535).saturation, 0);
  // Each operation moves its own component by 100 and leaves the other two as they were.
  EXPECT_EQ(ihls::darken(colour, 100), (ihls::gdk_ihls_color{1000, 29900, 20000}));
  EXPECT_EQ(ihls::lighten(colour, 100), (ihls::gdk_ihls_color{1000, 30100, 20000}));
  EXPECT_EQ(ihls::impurify(colour, 100), (ihls::gdk_ihls_color{1000, 30000, 19900}));
  EXPECT_EQ(ihls::purify(colour, 100), (ihls::gdk_ihls_color{1000, 30000, 20100}));
}

TEST(Ihls, ChannelsAboveTheTopScaleDownTogether) {
  // The largest channel sets the scale: 131070 is halved to 65535, so 65534 becomes 32767. Scaling
  // all three keeps their proportions, which cutting off red alone would not.
  expect_rgb(ihls::to_rgb(131070.0F, 65534.0F, 0.0F), 65535, 32767, 0);
  // Negative channels become 0 and halves round up: 0.5 gives 1 and 65534.5 gives 65535.
  expect_rgb(ihls::to_rgb(-5.0F, 0.5F, 65534.5F), 0, 1, 65535);
  EXPECT_EQ(ihls::to_rgb(0.4999F), 0);
  // A single channel has no others to scale with, so it is simply capped.
  EXPECT_EQ(ihls::to_rgb(70000.0F), 65535);
}

TEST(Ihls, PrimariesSurviveTheRoundTrip) {
  for (const GdkColor& color : {rgb(65535, 0, 0), rgb(0, 65535, 0), rgb(0, 0, 65535)}) {
    const GdkColor back = ihls::to_rgb(ihls::to_ihls(color), false);
    // The model's rounded coefficients cost a few units at the extremes.
    EXPECT_NEAR(back.red, color.red, 20);
    EXPECT_NEAR(back.green, color.green, 20);
    EXPECT_NEAR(back.blue, color.blue, 20);
  }
}

TEST(Ihls, SaturatingConversionKeepsChannelsInRange) {
  // Bright and fully saturated: the exact conversion would overflow a channel.
  const ihls::gdk_ihls_color bright{0, 60000, 65535};
  const GdkColor saturated = ihls::to_rgb_saturating(bright);
  // Red ends exactly at the top while green stays below it, so the colour has not turned white.
  // The raw conversion below shows that red really exceeded the range.
  EXPECT_EQ(saturated.red, 65535);
  EXPECT_LT(saturated.green, 65535);
  const ihls::rgb_stimuli raw = ihls::to_rgb(bright);
  EXPECT_GT(raw.red, 65535.0F);
}

TEST(Ihls, PalettesSpreadHues) {
  const ihls::gdk_ihls_color first{100, 5000, 6000};
  // With base 3 the offsets from hue 100 are 0, 1/3 and 2/3 of a turn, then 1/9: 100 + 21845 =
  // 21945, 100 + 43690 = 43790, 100 + 7281 = 7381. Later positions fall into the gaps left by
  // earlier ones.
  const std::array<ihls::gdk_hue, 4> expected = {100, 21945, 43790, 7381};
  for (std::uint32_t pos = 0; pos < expected.size(); ++pos) {
    const ihls::gdk_ihls_color got = ihls::val(first, pos, 3);
    EXPECT_EQ(got.hue, expected[pos]) << pos;
    EXPECT_EQ(got.luminance, 5000);
    EXPECT_EQ(got.saturation, 6000);
  }
  // Wrapped into 0 .. 65,535.
  EXPECT_EQ(ihls::val({60000, 0, 0}, 1, 2).hue, (60000 + 32768) - 65536);
  // In base 2 the position's digits are mirrored behind the point: 3 is 11, giving 0.11 or 3/4 of
  // a turn (49152), and 4 is 100, giving 0.001 or 1/8 (8192).
  const std::array<ihls::gdk_hue, 5> halves = {0, 32768, 16384, 49152, 8192};
  for (std::uint32_t pos = 0; pos < halves.size(); ++pos) {
    EXPECT_EQ(ihls::val({0, 0, 0}, pos, 2).hue, halves[pos]) << pos;
  }
}

TEST(Ihls, AveragesChannelByChannel) {
  const GdkColor one[] = {rgb(1, 2, 3)};
  expect_rgb(ihls::average(one), 1, 2, 3);
  const GdkColor black_and_white[] = {rgb(0, 0, 0), rgb(65535, 65535, 65535)};
  // The mean 32767.5 rounds up.
  expect_rgb(ihls::average(black_and_white), 32768, 32768, 32768);
  // No colours have no mean, so an empty span is refused.
  EXPECT_THROW((void)ihls::average({}), errors::constraint_error);
}

TEST(Ihls, HueWrapsOneTurnAndRefusesTheRest) {
  // One turn of 65536 is added or taken off at most once, then the fraction is cut: 70000.7 gives
  // 4464.7 and so 4464, while -1.5 gives 65534.5 and so 65534.
  EXPECT_EQ(ihls::to_hue(65536.0F), 0);
  EXPECT_EQ(ihls::to_hue(70000.7F), 4464);
  EXPECT_EQ(ihls::to_hue(-1.5F), 65534);
  EXPECT_EQ(ihls::to_hue(12.9F), 12);
  EXPECT_THROW((void)ihls::to_hue(-70000.0F), errors::constraint_error);
  EXPECT_THROW((void)ihls::to_hue(131072.0F), errors::constraint_error);
  // Adding a turn to so small a negative number rounds to 65536 in float, which is just outside
  // the hue range.
  EXPECT_THROW((void)ihls::to_hue(-0.0001F), errors::constraint_error);
}

TEST(Ihls, GdkColourOperationsGoThroughTheModel) {
  const GdkColor grey = rgb(30000, 30000, 30000);
  // A grey has saturation 0, so a change of luminance moves all three channels equally: 30000 -
  // 10000 = 20000.
  expect_rgb(ihls::darken(grey, 10000), 20000, 20000, 20000);
  expect_rgb(ihls::lighten(grey, 10000, false), 40000, 40000, 40000);
  expect_rgb(ihls::lighten(grey, 10000, true), 40000, 40000, 40000);
  // Saturation is already 0 and stays there, so the colour comes back unchanged.
  expect_rgb(ihls::impurify(grey, 10), 30000, 30000, 30000);
  const ihls::gdk_ihls_color purified = ihls::to_ihls(ihls::purify(grey, 20000));
  // The result passes through rounded 16-bit channels and back, so it only comes close to the
  // requested values.
  EXPECT_NEAR(purified.saturation, 20000, 100);
  EXPECT_NEAR(purified.luminance, 30000, 100);
}

}  // namespace
