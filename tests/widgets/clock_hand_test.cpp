// The clock hand: refusals in their order, the clamps of the bulb's properties, the hand
// turning with its value, and the bulb cut out of the hand against a plain Cairo picture.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "gtk/layered/clock_hand.hpp"
#include "picture_compare.hpp"
#include "textora/errors.hpp"
#include "widget_fixtures.hpp"

using namespace gtk::layered;
using clock_hand::clock_hand_layer;
using picture_compare::make_context;
using picture_compare::make_image;
using widget_fixtures::double_property;
using widget_fixtures::memory_stream;
using widget_fixtures::refreshed;
using widget_fixtures::set_double_property;
using widget_fixtures::shown_widget;
using widget_fixtures::value_holder;

namespace {

// Checks the clock hand layer through its public calls: each test makes its own 100 by 100 widget,
// adds hands to it, then reads getters, raised errors or the pixels of a refreshed picture. The
// helper hand gives a common starting hand, and set replaces its geometry where a test wants small
// round numbers. The hand's angle is from + length * value, which links the pixel positions to the
// values written. Writes inside one test act on the same layer, so the order of rows and calls
// matters.
constexpr double pi = std::numbers::pi;
// GdkColor holds pixel, red, green and blue, with 16 bits for a channel, so this is a green of
// about half strength.
const GdkColor green{0, 0, 0x8000, 0};
constexpr std::uint32_t white = 0xFFFFFFFF;

// The hand reaches 40 ahead of the centre and 5 behind it, and is 6 wide. The bulb's ring ends at
// 25 + 4 + 0.5 = 29.5 from the centre, so the hand is solid from there to 40.
clock_hand_layer* hand(layer_location& under, double from = -pi / 2, double length = 2 * pi) {
  return clock_hand_layer::add_clock_hand(under, {50, 50}, from, length, 40, 6,
                                          CAIRO_LINE_CAP_BUTT, 5, 6, CAIRO_LINE_CAP_BUTT, 25, 4,
                                          1, green, nullptr, false);
}

}  // namespace

TEST(ClockHandLayer, RefusalsInTheirOrder) {
  shown_widget shown(100, 100);
  clock_hand_layer* h = hand(shown.widget());
  // A row may break two rules at once to fix which is reported. The first has tip length 0 and tip
  // width -1, and the width wins. The third has a tip of 0 and a whole length of 0 + 0, and the
  // tip wins. In the fourth the tip alone is fine, but 3 + -3 leaves no needle.
  struct row {
    end_parameters tip;
    end_parameters rear;
    double bulb_radius;
    double bulb_width;
    const char* message;
  } const rows[] = {
      {{0, -1, CAIRO_LINE_CAP_BUTT}, {0, 1, CAIRO_LINE_CAP_BUTT}, 1, 1, "Negative tip width"},
      {{3, 1, CAIRO_LINE_CAP_BUTT}, {0, -1, CAIRO_LINE_CAP_BUTT}, 1, 1,
       "Negative rear end width"},
      {{0, 1, CAIRO_LINE_CAP_BUTT}, {0, 1, CAIRO_LINE_CAP_BUTT}, 1, 1, "Non-positive tip length"},
      {{3, 1, CAIRO_LINE_CAP_BUTT}, {-3, 1, CAIRO_LINE_CAP_BUTT}, 1, 1,
       "Non-positive needle length"},
      {{3, 1, CAIRO_LINE_CAP_BUTT}, {0, 1, CAIRO_LINE_CAP_BUTT}, 1, -1, "Negative bulb width"},
      {{3, 1, CAIRO_LINE_CAP_BUTT}, {0, 1, CAIRO_LINE_CAP_BUTT}, 0, 1,
       "Non-positive bulb radius"},
  };
  for (const row& r : rows) {
    try {
      // The centre passed here is (0, 0), unlike the hand's own, so a refused call that had
      // already stored something would show up below.
      h->set({}, 0, 1, r.tip, r.rear, 1, r.bulb_radius, r.bulb_width, green);
      ADD_FAILURE() << "accepted, expected " << r.message;
    } catch (const errors::constraint_error& e) {
      EXPECT_STREQ(e.what(), r.message);
    }
  }
  // Six refused calls have left the centre alone: the checks come before the first assignment to
  // it.
  EXPECT_EQ(h->get_center(), (cairo_tuple{50, 50}));
  // A bulb width of 0 is accepted, while a bulb radius of 0 was refused above.
  h->set({}, 0, 1, {3, 1, CAIRO_LINE_CAP_BUTT}, {0, 1, CAIRO_LINE_CAP_BUTT}, 1, 1, 0, green);
  // Scaling multiplies the lengths: tip 3 becomes 6, bulb position 1 becomes 2 and bulb radius 1
  // becomes 2.
  h->scale(2);
  EXPECT_EQ(h->get_tip().length, 6);
  EXPECT_EQ(h->get_bulb_position(), 2);
  EXPECT_EQ(h->get_bulb_radius(), 2);
  EXPECT_THROW(h->scale(0), errors::constraint_error);
  // The refused scale has not touched the tip, which is still 6 from the doubling before.
  EXPECT_EQ(h->get_tip().length, 6);
}

TEST(ClockHandLayer, PropertyClamps) {
  shown_widget shown(100, 100);
  clock_hand_layer* h = hand(shown.widget());
  // The clamps below follow from these numbers: tip 3, rear 0, bulb at 1 with radius 1.
  h->set({}, 0, 1, {3, 1, CAIRO_LINE_CAP_BUTT}, {0, 1, CAIRO_LINE_CAP_BUTT}, 1, 1, 1, green);
  ASSERT_EQ(h->get_properties_number(), 16u);
  // Unlike set, a property write brings a value into range instead of raising. The angle 7.0
  // becomes 7.0 - 2 * pi, about 0.717, while a full turn stays as it is. With tip 3 and radius 1
  // the bulb can go no further than 3 - 1 = 2, and with the bulb at 2 the radius can be no more
  // than 3 - 2 = 1, so the row for 13 relies on the row for 12.
  struct row {
    guint property;
    double written;
    double stored;
  } const rows[] = {
      {4, 7.0, 7.0 - 2 * pi},
      {4, 2 * pi, 2 * pi},
      {9, -5, -3},       // the rear is brought to the tip... which would leave no hand
      {6, -1, 3},        // a tip length of 0 would not restore: the old one stays
      {12, 5, 2},        // the bulb stays within the tip
      {13, 5, 1},        // with the bulb at 2
      {14, -2, 0},
  };
  for (const row& r : rows) {
    set_double_property(*h, r.property, r.written);
    const double expected = r.property == 9 ? 0.0 : r.stored;  // -3 is refused: 0 stays
    EXPECT_DOUBLE_EQ(double_property(*h, r.property), expected) << r.property;
  }
  // A small tip and a large bulb: the bulb position falls to 0.
  h->set({}, 0, 1, {0.5, 1, CAIRO_LINE_CAP_BUTT}, {0, 1, CAIRO_LINE_CAP_BUTT}, 0.2, 1, 1, green);
  // The upper limit would be 0.5 - 1 = -0.5, so the lower limit 0 decides. The call to set before
  // it took this oversized bulb without complaint.
  set_double_property(*h, 12, 0.3);
  EXPECT_EQ(h->get_bulb_position(), 0.0);
  GParamSpec* spec = h->get_property_specification(13);
  EXPECT_STREQ(g_param_spec_get_blurb(spec),
               "The radius of the needle's bulb. The radius corresponds to the center of the "
               "bulb's line");
  g_param_spec_unref(spec);
  // Property numbers end at 16, the count asserted above, so 17 is refused.
  EXPECT_THROW((void)h->get_property_specification(17), errors::constraint_error);
}

// From -pi/2 over a whole turn: up at 0, right at 0.25, down at 0.5.
TEST(ClockHandLayer, TurnsWithItsValue) {
  shown_widget shown(100, 100);
  auto& w = shown.widget();
  clock_hand_layer* h = hand(w);
  // The three points lie 35 from the centre, past the ring's outer edge at 29.5 and short of the
  // tip at 40. The rear is only 5 long and cannot colour the point opposite.
  struct row {
    double value;
    int x;
    int y;
  } const rows[] = {{0.0, 50, 15}, {0.25, 85, 50}, {0.5, 50, 85}};
  for (const row& r : rows) {
    h->set_value(r.value);
    auto image = refreshed(w, 100, 100);
    EXPECT_NE(picture_compare::pixel(image.get(), r.x, r.y), white) << r.value;
    // Counting the coloured points shows that the hand has left its former place as well as
    // reached the new one.
    int painted = 0;
    for (const row& other : rows) {
      if (picture_compare::pixel(image.get(), other.x, other.y) != white) ++painted;
    }
    EXPECT_EQ(painted, 1) << r.value;
  }
  // A negative length turns the other way: left at 0.25.
  clock_hand_layer* back = hand(w, -pi / 2, -2 * pi);
  // Both hands are now on the widget. The first is turned up, away from the point tested, and the
  // second stands at -pi/2 - 2 * pi * 0.25 = -pi, which is left.
  h->set_value(0.0);
  back->set_value(0.25);
  auto image = refreshed(w, 100, 100);
  EXPECT_NE(picture_compare::pixel(image.get(), 15, 50), white);
}

// The hand is transparent inside the bulb; the ring stands out of a narrow hand.
TEST(ClockHandLayer, BulbIsCutOutOfTheHand) {
  shown_widget shown(100, 100);
  auto& w = shown.widget();
  clock_hand_layer::add_clock_hand(w, {50, 50}, 0, 1, 40, 8, CAIRO_LINE_CAP_ROUND, 6, 8,
                                   CAIRO_LINE_CAP_SQUARE, 22, 6, 2, green, nullptr, false);
  auto actual = refreshed(w, 100, 100);

  // The expected picture is built for a hand lying along the x axis, since from is 0 and no value
  // has been set.
  auto expected = make_image(100, 100);
  auto c = make_context(expected.get());
  cairo_set_source_rgb(c.get(), 0, 0x8000 / 65535.0, 0);
  cairo_translate(c.get(), 50, 50);
  cairo_save(c.get());
  // Under the even-odd rule the rectangle with the circle inside it clips to everything but the
  // disc of radius 6 around the bulb's centre.
  cairo_rectangle(c.get(), -50, -50, 100, 100);
  cairo_arc(c.get(), 22, 0, 6, 0, 2 * pi);
  cairo_set_fill_rule(c.get(), CAIRO_FILL_RULE_EVEN_ODD);
  cairo_clip(c.get());
  cairo_move_to(c.get(), 40, -4);
  cairo_arc(c.get(), 40, 0, 4, -pi / 2, pi / 2);
  cairo_line_to(c.get(), -6, 4);
  // The rear's square cap is drawn as a point: it reaches half the width times the square root of
  // 2 beyond the rear, to about -11.66.
  cairo_line_to(c.get(), -6 - std::sqrt(2.0) * 4, 0);
  cairo_line_to(c.get(), -6, -4);
  cairo_close_path(c.get());
  cairo_fill(c.get());
  // The clip has to go before the ring is stroked. The ring covers radii 5 to 7, and the clip at 6
  // would cut away its inner half.
  cairo_restore(c.get());
  cairo_set_line_width(c.get(), 2);
  cairo_arc(c.get(), 22, 0, 6, 0, 2 * pi);
  cairo_stroke(c.get());
  EXPECT_TRUE(picture_compare::same_picture(actual.get(), expected.get(), "clock_hand_bulb",
                                            {2, 0}));
  EXPECT_EQ(picture_compare::pixel(actual.get(), 72, 50), white);  // the bulb's middle
}

TEST(ClockHandLayer, StoredRecord) {
  shown_widget shown(100, 100);
  auto& w = shown.widget();
  // The value 4 in a range from 0 to 8 is the 0.5 expected from the copy below.
  GtkAdjustment* adjustment = gtk_adjustment_new(4, 0, 8, 1, 2, 0);
  // The lengths and angles are sums of powers of two, so they are exact doubles and can be
  // compared without a tolerance.
  clock_hand_layer* h = clock_hand_layer::add_clock_hand(
      w, {0.125, -0.25}, 0.5, -2.5, 0.375, 0.015625, CAIRO_LINE_CAP_SQUARE, 0.0625, 0.03125,
      CAIRO_LINE_CAP_ROUND, 0.1875, 0.03125, 0.0078125, green, adjustment, true);
  memory_stream stream;
  h->store(stream);
  clock_hand_layer* copy = clock_hand_layer::add(w, stream);
  // Restoring must use up the whole record; bytes left over would mean that store and add disagree
  // about its layout.
  EXPECT_EQ(stream.get_size(), 0u);
  EXPECT_EQ(copy->get_center(), h->get_center());
  EXPECT_EQ(copy->get_length(), -2.5);
  EXPECT_EQ(copy->get_tip().cap, CAIRO_LINE_CAP_SQUARE);
  EXPECT_EQ(copy->get_bulb_position(), 0.1875);
  EXPECT_EQ(copy->get_bulb_width(), 0.0078125);
  EXPECT_TRUE(copy->get_scaled());
  ASSERT_NE(copy->get_adjustment(), nullptr);
  EXPECT_EQ(copy->get_value(), 0.5);
  // The restored hand joins the first one on the widget instead of replacing it.
  EXPECT_EQ(w.get_depth(), 2u);
}
