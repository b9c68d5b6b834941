// The flat needle: where it stands and points, its outlines against plain Cairo, its
// refusals, clamped property writes that never leave it undrawable, and its record.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "gtk/layered/flat_needle.hpp"
#include "gtk/layered/stream_io.hpp"
#include "picture_compare.hpp"
#include "textora/errors.hpp"
#include "widget_fixtures.hpp"

using namespace gtk::layered;
using flat_needle::flat_needle_layer;
using picture_compare::make_context;
using picture_compare::make_image;
using widget_fixtures::expect_constraint;
using widget_fixtures::memory_stream;
using widget_fixtures::refreshed;
using widget_fixtures::set_double_property;
using widget_fixtures::shown_widget;
using widget_fixtures::value_holder;

namespace {

constexpr double pi = std::numbers::pi;
// GdkColor begins with its pixel field, so the last number is blue, on a scale that ends at 65535.
const GdkColor navy{0, 0, 0, 0x8000};
constexpr std::uint32_t white = 0xFFFFFFFF;

}  // namespace

TEST(FlatNeedleLayer, StandsAcrossItsLine) {
  shown_widget shown(200, 200);
  auto& w = shown.widget();
  flat_needle_layer* n = flat_needle_layer::add_flat_needle(
      w, cairo_tuple{0, 100}, cairo_tuple{200, 100}, 30, 4, CAIRO_LINE_CAP_BUTT, 0, 4,
      CAIRO_LINE_CAP_BUTT, navy);
  // A value is a fraction of the way between the two points: 0.25 of 0 to 200 puts the axis at x =
  // 50. The tip stands at a right angle to the line, 30 pixels up from y = 100.
  n->set_value(0.25);
  auto image = refreshed(w, 200, 200);
  EXPECT_NE(picture_compare::pixel(image.get(), 50, 72), white);  // the tip points up
  EXPECT_EQ(picture_compare::pixel(image.get(), 50, 68), white);  // and ends at y = 70
  // The rear has length 0 and a butt cap, so nothing is drawn on the other side of the line.
  EXPECT_EQ(picture_compare::pixel(image.get(), 50, 102), white);
  // Down the screen, the tip points right.
  n->set(cairo_tuple{100, 0}, cairo_tuple{100, 200}, n->get_tip(), n->get_rear(), navy);
  auto turned = refreshed(w, 200, 200);
  EXPECT_NE(picture_compare::pixel(turned.get(), 125, 50), white);
  EXPECT_EQ(picture_compare::pixel(turned.get(), 75, 50), white);
  // Scaled: the axis point at the widget's centre.
  shown_widget wide(300, 200);
  flat_needle_layer::add_flat_needle(wide.widget(), cairo_tuple{-0.4, 0}, cairo_tuple{0.4, 0},
                                     0.2, 0.02, CAIRO_LINE_CAP_BUTT, 0, 0.02,
                                     CAIRO_LINE_CAP_BUTT, navy, nullptr, true)
      ->set_value(0.5);
  auto scaled = refreshed(wide.widget(), 300, 200);
  EXPECT_NE(picture_compare::pixel(scaled.get(), 150, 62), white);
  EXPECT_EQ(picture_compare::pixel(scaled.get(), 150, 58), white);
}

TEST(FlatNeedleLayer, OutlinesAgainstPlainCairo) {
  // Lengths run from the axis point to the tip and to the rear; tr and rr are half widths, which
  // is why the layer is given 2 * tr and 2 * rr.
  const double tl = 40;
  const double tr = 4;
  const double rl = 10;
  const double rr = 7;
  for (const auto cap : {CAIRO_LINE_CAP_ROUND, CAIRO_LINE_CAP_SQUARE}) {
    shown_widget shown(100, 100);
    auto& w = shown.widget();
    flat_needle_layer* n = flat_needle_layer::add_flat_needle(
        w, cairo_tuple{10, 60}, cairo_tuple{90, 60}, tl, 2 * tr, cap, rl, 2 * rr, cap, navy);
    n->set_value(0.5);
    auto actual = refreshed(w, 100, 100);
    auto expected = make_image(100, 100);
    auto c = make_context(expected.get());
    // Value 0.5 puts the axis midway between x = 10 and 90. After the quarter turn the positive x
    // axis points up the screen, so the outline can be written with the tip on the positive side
    // and the rear on the negative.
    cairo_translate(c.get(), 50, 60);
    cairo_rotate(c.get(), -pi / 2);
    if (cap == CAIRO_LINE_CAP_ROUND) {
      // The end widths differ, so the joints are tilted: atan2(4 - 7, 50) is about -0.06. The
      // point moved to is where the arc starts, at angle b - pi / 2, so no stray segment appears;
      // the rear does the same with g.
      const double b = std::atan2(tr - rr, tl + rl);
      cairo_move_to(c.get(), tl + tr * std::sin(b), -tr * std::cos(b));
      cairo_arc(c.get(), tl, 0, tr, b - pi / 2, pi / 2 - b);
      const double g = std::atan2(rr - tr, tl + rl);
      cairo_line_to(c.get(), -rl - rr * std::sin(g), rr * std::cos(g));
      cairo_arc(c.get(), -rl, 0, rr, pi / 2 + g, 3 * pi / 2 - g);
    } else {
      cairo_move_to(c.get(), tl, -tr);
      // A square cap is drawn as a point on the needle's axis, sqrt(2) half widths beyond the end:
      // the tip reaches 40 + 5.66 and the rear 10 + 9.9.
      cairo_line_to(c.get(), tl + std::sqrt(2.0) * tr, 0);
      cairo_line_to(c.get(), tl, tr);
      cairo_line_to(c.get(), -rl, rr);
      cairo_line_to(c.get(), -rl - std::sqrt(2.0) * rr, 0);
      cairo_line_to(c.get(), -rl, -rr);
    }
    cairo_close_path(c.get());
    cairo_set_source_rgb(c.get(), 0, 0, 0x8000 / 65535.0);
    cairo_fill(c.get());
    EXPECT_TRUE(picture_compare::same_picture(actual.get(), expected.get(),
                                              "flat_needle_" + std::to_string(int(cap)), {2, 0}));
  }
}

TEST(FlatNeedleLayer, RefusalsPropertiesAndRecord) {
  shown_widget shown(100, 100);
  auto& w = shown.widget();
  flat_needle_layer* n = flat_needle_layer::add_flat_needle(w, cairo_tuple{0, 0}, 0.0, 100.0, 30,
                                                            2, CAIRO_LINE_CAP_ROUND, 5, 2,
                                                            CAIRO_LINE_CAP_ROUND, navy);
  const end_parameters tip{10, 1, CAIRO_LINE_CAP_BUTT};
  // Both widths are negative and the message names the tip, so the tip is checked before the rear.
  expect_constraint([&] { n->set(cairo_tuple{0, 0}, cairo_tuple{1, 0}, {10, -1, CAIRO_LINE_CAP_BUTT},
                                 {0, -1, CAIRO_LINE_CAP_BUTT}, navy); },
                    "Negative tip width");
  expect_constraint([&] { n->set(cairo_tuple{0, 0}, cairo_tuple{1, 0}, {0, 1, CAIRO_LINE_CAP_BUTT},
                                 {0, 1, CAIRO_LINE_CAP_BUTT}, navy); },
                    "Non-positive tip length");
  // A rear length may be negative, but the tip and rear together must leave something to draw: 10
  // - 10 is 0 and is refused.
  expect_constraint([&] { n->set(cairo_tuple{0, 0}, cairo_tuple{1, 0}, tip,
                                 {-10, 1, CAIRO_LINE_CAP_BUTT}, navy); },
                    "Non-positive arrow length");
  // A length of 0 gives the line no direction, which is reported as an argument error rather than
  // a constraint error.
  EXPECT_THROW(n->set(cairo_tuple{0, 0}, 1.0, 0.0, tip, tip, navy), argument_error);
  // A negative length reverses the direction, so angle 0 with -100 reads back as pi and ends at
  // (-100, 0). The rear of -5 is accepted, since 10 - 5 still leaves a needle.
  n->set(cairo_tuple{0, 0}, 0.0, -100.0, tip, {-5, 1, CAIRO_LINE_CAP_BUTT}, navy);
  EXPECT_DOUBLE_EQ(n->get_angle(), pi);
  EXPECT_EQ(n->get_to(), (cairo_tuple{-100, 0}));
  EXPECT_THROW(n->scale(0), errors::constraint_error);
  EXPECT_EQ(n->get_tip().length, 10);
  // Values outside 0 to 1 are brought to the nearer end instead of being refused.
  n->set_value(-5);
  EXPECT_EQ(n->get_value(), 0.0);
  n->set_value(7);
  EXPECT_EQ(n->get_value(), 1.0);

  // A rear length that would leave no needle keeps the old one; x1 turns the needle.
  set_double_property(*n, 9, -50);
  EXPECT_EQ(n->get_rear().length, -5);
  set_double_property(*n, 7, -3);
  EXPECT_EQ(n->get_tip().width, 0);
  // The order matters. The needle's line runs from (0, 0) to (-100, 0); setting y to 100 first
  // keeps the points apart, and then x = 0 gives (0, 100). Writing x first would make the points
  // coincide, and that write would be dropped.
  set_double_property(*n, 5, 100);
  set_double_property(*n, 4, 0);
  EXPECT_DOUBLE_EQ(n->get_angle(), pi / 2);
  set_double_property(*n, 5, 0);  // would make the points coincide: kept
  EXPECT_EQ(n->get_to(), (cairo_tuple{0, 100}));
  EXPECT_THROW((void)n->get_property_specification(14), errors::constraint_error);

  GtkAdjustment* adjustment = gtk_adjustment_new(90, 0, 100, 1, 10, 10);
  flat_needle_layer* bound = flat_needle_layer::add_flat_needle(
      w, cairo_tuple{0, 0}, cairo_tuple{10, 0}, 5, 1, CAIRO_LINE_CAP_BUTT, 0, 1,
      CAIRO_LINE_CAP_BUTT, navy, adjustment, true);
  // The value is taken over the whole range, 90 / 100; subtracting the page size of 10 from the
  // range would give 1 instead.
  EXPECT_DOUBLE_EQ(bound->get_value(), 0.9);
  memory_stream stream;
  bound->store(stream);
  flat_needle_layer* copy = flat_needle_layer::add(w, stream);
  EXPECT_EQ(stream.get_size(), 0u);
  // The copy gets an adjustment of its own from the record. The page size comes back as 0, yet the
  // value is still 0.9.
  ASSERT_NE(copy->get_adjustment(), nullptr);
  EXPECT_EQ(gtk_adjustment_get_page_size(copy->get_adjustment()), 0.0);
  EXPECT_DOUBLE_EQ(copy->get_value(), 0.9);
  EXPECT_TRUE(copy->get_scaled());
  EXPECT_EQ(copy->get_to(), (cairo_tuple{10, 0}));
  EXPECT_EQ(stream_io::get_type(*copy), stream_io::layer_type::flat_needle_layer);
}

// A stored flat needle whose two points coincide is refused as the reader refuses any value
// it cannot take (a constraint error), never with the direction's own argument error.
TEST(FlatNeedleLayer, AStoredNeedleWithCoincidingPointsIsAConstraintError) {
  shown_widget shown(100, 100);
  memory_stream stream;
  // The fields must be written in the order in which the layer reads them: both points, tip, rear,
  // colour, two flags and the value. All but the coinciding points are acceptable, so they alone
  // cause the refusal.
  stream_io::store(stream, cairo_tuple{5, 5});
  stream_io::store(stream, cairo_tuple{5, 5});
  stream_io::store(stream, end_parameters{5, 1, CAIRO_LINE_CAP_BUTT});
  stream_io::store(stream, end_parameters{0, 1, CAIRO_LINE_CAP_BUTT});
  stream_io::store(stream, navy);
  stream_io::store(stream, false, false);
  stream_io::store(stream, 0.5);
  EXPECT_THROW(flat_needle_layer::add(shown.widget(), stream), errors::constraint_error);
  // A refused record must not leave a half-made layer in the widget.
  EXPECT_EQ(shown.widget().get_depth(), 0u);
}
