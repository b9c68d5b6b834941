// The elliptic scale: tick rays against plain Cairo pictures (counts, directions, skipped
// ticks), the bound on ticks per drawing, refusals, clamped property writes and the
// stored record.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "gtk/layered/elliptic_scale.hpp"
#include "picture_compare.hpp"
#include "textora/errors.hpp"
#include "widget_fixtures.hpp"

using namespace gtk::layered;
using elliptic_scale::elliptic_scale_layer;
using picture_compare::make_context;
using picture_compare::make_image;
using widget_fixtures::expect_constraint;
using widget_fixtures::memory_stream;
using widget_fixtures::refreshed;
using widget_fixtures::shown_widget;
using widget_fixtures::value_holder;

namespace {

// A full turn is 2 * pi; angles in these tests are radians, and with y growing down the picture a
// positive angle turns clockwise on the screen.
constexpr double pi = std::numbers::pi;
const GdkColor black{0, 0, 0, 0};

// The second field is a curvature, the reciprocal of a radius, while the third is a radius, so a
// circle needs 1 / r beside r: a radius of 45 gives 1 / 45 and 45. Since r is a divisor, it must
// not be zero.
ellipse_parameters circle(double cx, double cy, double r) {
  return {{cx, cy}, 1.0 / r, r, 0.0};
}

// Rays about (50, 50) from radius 20 to 45 at the given angles, as plain Cairo.
picture_compare::surface_ptr rays(const std::vector<double>& angles) {
  auto image = make_image(100, 100);
  auto c = make_context(image.get());
  cairo_set_line_width(c.get(), 1);
  cairo_set_source_rgb(c.get(), 0, 0, 0);
  for (const double a : angles) {
    // Moving first starts a separate sub-path, so neighbouring rays are not joined. Angle 0 gives
    // the segment from (70, 50) to (95, 50).
    cairo_move_to(c.get(), 50 + 20 * std::cos(a), 50 + 20 * std::sin(a));
    cairo_line_to(c.get(), 50 + 45 * std::cos(a), 50 + 45 * std::sin(a));
  }
  cairo_stroke(c.get());
  return image;
}

// The setter is picked by the C++ type of the argument, not by the GType passed beside it, so the
// two must agree: a double property needs 0.0, since a plain 0 would take the unsigned branch and
// the value would refuse it.
template <class T>
void set_property(abstract_layer& layer, guint property, GType type, T value) {
  value_holder v;
  g_value_init(&v.value, type);
  if constexpr (std::is_same_v<T, double>) {
    g_value_set_double(&v.value, value);
  } else {
    g_value_set_uint(&v.value, value);
  }
  layer.set_property_value(property, &v.value);
}

}  // namespace

// Each row draws one scale in a fresh widget and compares the whole picture with rays() at the
// angles worked out by hand, so a missing, extra or misplaced tick shows up as a difference.
TEST(EllipticScaleLayer, TickRays) {
  struct row {
    const char* name;
    double from;
    double length;
    double step;
    // The number given to the tick at the start of the arc; the numbers after it run up to skipped
    // and then begin again at 1.
    tick_number first;
    tick_number skipped;
    std::vector<double> angles;
  };
  std::vector<double> thirteen;
  // Both ends of the arc carry a tick: 2 * pi in steps of pi / 6 is 12 steps and so 13 ticks, the
  // last lying over the first.
  for (int i = 0; i < 13; ++i) thirteen.push_back(i * pi / 6);
  // With step 0.2 over length 1.0 there are six ticks. Starting from 1 and skipping 3 they are
  // numbered 1 2 3 1 2 3, so 0.4 and 1.0 vanish; starting from 3 they are numbered 3 1 2 3 1 2, so
  // 0 and 0.6 vanish. A length of 0 still draws the tick at the start, and a negative length runs
  // the other way with the step kept positive.
  const row rows[] = {
      {"four", 0, 1.0, 0.3, 1, tick_number_last, {0, 0.3, 0.6, 0.9}},
      {"backwards", 0, -1.0, 0.3, 1, tick_number_last, {0, -0.3, -0.6, -0.9}},
      {"thirteen", 0, 2 * pi, pi / 6, 1, tick_number_last, thirteen},
      {"one", 0.5, 0, 0.3, 1, tick_number_last, {0.5}},
      {"skip_third", 0, 1.0, 0.2, 1, 3, {0, 0.2, 0.6, 0.8}},
      {"skip_first", 0, 1.0, 0.2, 3, 3, {0.2, 0.4, 0.8, 1.0}},
  };
  for (const row& r : rows) {
    shown_widget shown(100, 100);
    auto& w = shown.widget();
    // The outer ellipse comes before the inner one; radii 45 and 20 are the ends that rays() uses.
    elliptic_scale_layer::add_elliptic_scale(w, r.step, r.first, r.skipped, circle(50, 50, 45),
                                             circle(50, 50, 20), r.from, r.length, 1, black);
    auto actual = refreshed(w, 100, 100);
    auto expected = rays(r.angles);
    EXPECT_TRUE(picture_compare::same_picture(actual.get(), expected.get(),
                                              std::string("scale_") + r.name, {2, 0}));
  }
}

TEST(EllipticScaleLayer, ScaledCircleAndTickBound) {
  {
    // On a 200 by 100 widget the scaled unit is 100 pixels and the origin is (100, 50). Curvatures
    // 2 and 4 mean radii of 0.5 and 0.25, so the ticks reach from 25 to 50 pixels off the centre.
    shown_widget shown(200, 100);
    auto& w = shown.widget();
    elliptic_scale_layer::add_elliptic_scale(w, pi / 2, 1, tick_number_last, {{0, 0}, 2, 0.5, 0},
                                             {{0, 0}, 4, 0.25, 0}, 0, 2 * pi, 0.02, black,
                                             CAIRO_LINE_CAP_BUTT, true, true);
    auto image = refreshed(w, 200, 100);
    // A distance of 40 lies between the two radii, so the ticks to the right and straight up must
    // colour these pixels. The third probe, at 20, lies inside the inner ellipse and stays
    // background.
    EXPECT_NE(picture_compare::pixel(image.get(), 100 + 40, 50), 0xFFFFFFFFu);
    EXPECT_NE(picture_compare::pixel(image.get(), 100, 50 - 40), 0xFFFFFFFFu);
    EXPECT_EQ(picture_compare::pixel(image.get(), 100 + 20, 50), 0xFFFFFFFFu);
  }
  // A step of 1e-5 over 2 radians asks for 200 000 ticks on an arc of 90 pixels: they cannot
  // be shown, and none is drawn. A step of 0.05 (40 ticks) is drawn.
  struct row {
    double step;
    bool drawn;
  } const rows[] = {{1e-5, false}, {0.05, true}};
  for (const row& r : rows) {
    shown_widget shown(100, 100);
    auto& w = shown.widget();
    elliptic_scale_layer::add_elliptic_scale(w, r.step, 1, tick_number_last, circle(50, 50, 45),
                                             circle(50, 50, 20), 0, 2, 1, black);
    auto image = refreshed(w, 100, 100);
    // Angle 0.5 is the tenth step of 0.05, so pixel (85, 69) lies on a tick when the scale is
    // drawn. Comparing the test for ink with r.drawn lets one expectation serve both rows.
    EXPECT_EQ(picture_compare::pixel(image.get(), int(50 + 40 * std::cos(0.5)),
                                     int(50 + 40 * std::sin(0.5))) != 0xFFFFFFFFu,
              r.drawn)
        << r.step;
    // Angle 2.5 is past the end of the arc at 2, so this pixel stays background in both rows.
    EXPECT_EQ(picture_compare::pixel(image.get(), int(50 + 40 * std::cos(2.5)),
                                     int(50 + 40 * std::sin(2.5))),
              0xFFFFFFFFu);
  }
}

TEST(EllipticScaleLayer, RefusalsAndFirstTick) {
  shown_widget shown(100, 100);
  auto& w = shown.widget();
  // Adding is lenient about the first tick: 7 is above the skipped 5 and is brought down to 5. The
  // inner ellipse also gives up its own centre (3, 4) for the outer one's (1, 2).
  elliptic_scale_layer* s = elliptic_scale_layer::add_elliptic_scale(
      w, 0.1, 7, 5, circle(1, 2, 10), circle(3, 4, 5), 0, 1);
  EXPECT_EQ(s->get_ticks().first, 5u);
  EXPECT_EQ(s->get_inner().center, (cairo_tuple{1, 2}));
  // When no tick is skipped the starting number has no effect on the picture, and it is put back
  // to 1.
  elliptic_scale_layer* t = elliptic_scale_layer::add_elliptic_scale(
      w, 0.1, 7, tick_number_last, circle(1, 2, 10), circle(3, 4, 5), 0, 1);
  EXPECT_EQ(t->get_ticks().first, 1u);
  const line_parameters line{1, black, CAIRO_LINE_CAP_BUTT};
  const ellipse_parameters good = circle(0, 0, 1);
  // Each call spoils one argument and leaves the others valid, so the message can only come from
  // that argument. Unlike adding, set() refuses a first tick above the skipped one instead of
  // lowering it.
  expect_constraint([&] { s->set(good, good, line, {1e-10, 1, 5}, 0, 1); }, "Step is too small");
  expect_constraint([&] { s->set(good, good, line, {0.1, 6, 5}, 0, 1); },
                    "First tick is greater than skipped");
  expect_constraint([&] { s->set(good, {{0, 0}, 1, 0, 0}, line, {0.1, 1, 5}, 0, 1); },
                    "Non-positive inner ellipse radius");
  expect_constraint([&] { s->set(good, {{0, 0}, -1, 1, 0}, line, {0.1, 1, 5}, 0, 1); },
                    "Negative inner ellipse curvature");
  expect_constraint([&] { s->set({{0, 0}, 1, 0, 0}, good, line, {0.1, 1, 5}, 0, 1); },
                    "Non-positive outer ellipse radius");
  expect_constraint([&] { s->set({{0, 0}, -1, 1, 0}, good, line, {0.1, 1, 5}, 0, 1); },
                    "Negative outer ellipse curvature");
  expect_constraint([&] { s->set(good, good, {0, black, CAIRO_LINE_CAP_BUTT}, {0.1, 1, 5}, 0, 1); },
                    "Non-positive line width");
  // Ticks are numbered from 1, so a first tick of 0 is refused.
  EXPECT_THROW(s->set(good, good, line, {0.1, 0, 5}, 0, 1), errors::constraint_error);
  s->scale(2);
  // The result is twice the values given when the layer was added, so none of the refused calls
  // above left a change behind. Exact comparison works because doubling and halving do not round.
  EXPECT_EQ(s->get_outer(), circle(2, 4, 20));
  EXPECT_THROW(s->scale(0), errors::constraint_error);
  expect_constraint([&] { s->scale(-1); }, "Non-positive inner ellipse radius");
  // A refused scale() must leave the geometry as it was, still centred at (2, 4) with radius 20.
  EXPECT_EQ(s->get_outer(), circle(2, 4, 20));
}

TEST(EllipticScaleLayer, PropertyWrites) {
  shown_widget shown(100, 100);
  auto& w = shown.widget();
  elliptic_scale_layer* s = elliptic_scale_layer::add_elliptic_scale(
      w, 0.1, 1, 5, circle(1, 2, 10), circle(1, 2, 5), 0, 1);
  // Every write below addresses a property by its number, so the test stops here if the count has
  // changed.
  ASSERT_EQ(s->get_properties_number(), 18u);
  // Angles are folded to the equivalent one nearest zero. 7 loses one turn and becomes about
  // 0.717; 10 loses two, because 10 - 2 * pi is about 3.717, still above pi, and ends at about
  // -2.566.
  set_property(*s, 11, G_TYPE_DOUBLE, 7.0);
  EXPECT_DOUBLE_EQ(s->get_from(), 7.0 - 2 * pi);
  set_property(*s, 11, G_TYPE_DOUBLE, 10.0);
  EXPECT_DOUBLE_EQ(s->get_from(), 10.0 - 4 * pi);
  // A property write has no way to report a refusal here, so a radius that set() would reject is
  // raised to the smallest accepted value; the step below is treated alike.
  set_property(*s, 6, G_TYPE_DOUBLE, 0.0);
  EXPECT_EQ(s->get_outer().minor_radius, 1.0e-6);
  set_property(*s, 13, G_TYPE_DOUBLE, 0.0);
  EXPECT_EQ(s->get_ticks().step, 1.0e-6);
  // The smallest skipped number is 2: with 1, every tick would carry the skipped number.
  set_property(*s, 15, G_TYPE_UINT, 1u);
  EXPECT_EQ(s->get_ticks().skipped, 2u);
  set_property(*s, 14, G_TYPE_UINT, 0u);
  EXPECT_EQ(s->get_ticks().first, 1u);
  set_property(*s, 14, G_TYPE_UINT, 3u);  // above the skipped tick 2: refused
  EXPECT_EQ(s->get_ticks().first, 1u);
  // Numbers beyond the last tick number are cut down to it, which means that nothing is skipped.
  set_property(*s, 15, G_TYPE_UINT, 2000000u);
  EXPECT_EQ(s->get_ticks().skipped, tick_number_last);
  set_property(*s, 16, G_TYPE_DOUBLE, -1.0);  // width 0 would not restore
  EXPECT_EQ(s->get_line().width, 1.0);
  set_property(*s, 3, G_TYPE_DOUBLE, 9.0);
  EXPECT_EQ(s->get_inner().center.x, 9.0);
  // The caller receives a reference to the specification and must release it.
  GParamSpec* spec = s->get_property_specification(15);
  EXPECT_STREQ(g_param_spec_get_blurb(spec),
               "The number of the skipped tick. The ticks are numbered from 1 to skipped-tick. "
               "The ticks with this number are not drawn");
  g_param_spec_unref(spec);
  EXPECT_THROW((void)s->get_property_specification(19), errors::constraint_error);

  memory_stream stream;
  s->store(stream);
  elliptic_scale_layer* copy = elliptic_scale_layer::add(w, stream);
  // An empty stream shows that add() read exactly as much as store() wrote; a field missing on
  // either side would leave bytes over or run short.
  EXPECT_EQ(stream.get_size(), 0u);
  EXPECT_EQ(copy->get_ticks().skipped, tick_number_last);
  EXPECT_EQ(copy->get_outer().center, s->get_outer().center);
  EXPECT_EQ(copy->get_line().width, 1.0);
}
