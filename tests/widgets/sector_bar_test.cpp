// The sector needle and the elliptic bar: the three closures and the bar at values 0.5
// and 1 against plain Cairo pictures, refusals, clamped property writes, scale and move,
// and their stored records.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "gtk/layered/elliptic_bar.hpp"
#include "gtk/layered/elliptic_shape_property.hpp"
#include "gtk/layered/sector_needle.hpp"
#include "picture_compare.hpp"
#include "textora/errors.hpp"
#include "widget_fixtures.hpp"

using namespace gtk::layered;
using elliptic_bar::elliptic_bar_layer;
using picture_compare::make_context;
using picture_compare::make_image;
using sector_needle::sector_needle_layer;
using widget_fixtures::double_property;
using widget_fixtures::expect_constraint;
using widget_fixtures::memory_stream;
using widget_fixtures::refreshed;
using widget_fixtures::set_double_property;
using widget_fixtures::shown_widget;
using widget_fixtures::value_holder;

namespace {

constexpr double pi = std::numbers::pi;
// GdkColor channels run from 0 to 65535, so 0xC000 is 49152 and about 0.75 of full red. The Cairo
// pictures below divide by 65535 to get the same shade.
const GdkColor red{0, 0xC000, 0, 0};

// A circle of radius r about (cx, cy) as ellipse parameters.
ellipse_parameters circle(double cx, double cy, double r) {
  // The second member is a curvature and the third a radius, so a circle of radius 40 is given as
  // 0.025 and 40. r must not be zero because of the division.
  return {{cx, cy}, 1.0 / r, r, 0.0};
}

}  // namespace

TEST(SectorNeedleLayer, ClosuresAgainstPlainCairo) {
  const double from = pi / 6;
  const double length = 3 * pi / 2;
  // The arc spans the fraction value of length: at 0.5 it ends at pi/6 + 3pi/4 = 11pi/12, at 1 at
  // 5pi/3. Neither is a whole turn, so the closing edges stay visible in the picture.
  for (const double value : {0.5, 1.0}) {
    for (const auto shape : {elliptic_shape_type::sector, elliptic_shape_type::segment,
                             elliptic_shape_type::bagel}) {
      // Each case gets its own widget; on a shared one the needles added for earlier cases would
      // be painted as well.
      shown_widget shown(100, 100);
      auto& w = shown.widget();
      sector_needle_layer* n = nullptr;
      switch (shape) {
        case elliptic_shape_type::sector:
          // The arguments alone select the closure: a point after the outer ellipse makes a
          // sector, no extra argument a segment, and a second ellipse a bagel.
          n = sector_needle_layer::add_sector_needle(w, circle(50, 50, 40), cairo_tuple{50, 50}, from,
                                                     length, red);
          break;
        case elliptic_shape_type::segment:
          n = sector_needle_layer::add_sector_needle(w, circle(50, 50, 40), from, length, red);
          break;
        case elliptic_shape_type::bagel:
          n = sector_needle_layer::add_sector_needle(w, circle(50, 50, 40), circle(50, 50, 25),
                                                     from, length, red);
          break;
      }
      n->set_value(value);
      auto actual = refreshed(w, 100, 100);

      auto expected = make_image(100, 100);
      auto c = make_context(expected.get());
      const double stop = from + length * value;
      // The new context has no current point, so the path starts on the arc itself. For a segment
      // nothing more is added, and closing the path draws the chord.
      cairo_arc(c.get(), 50, 50, 40, from, stop);
      if (shape == elliptic_shape_type::sector) cairo_line_to(c.get(), 50, 50);
      // The inner arc runs backwards from stop to from. Cairo first joins the end of the outer arc
      // to its start, and closing the path adds the other straight edge, which leaves one piece of
      // a ring.
      if (shape == elliptic_shape_type::bagel) cairo_arc_negative(c.get(), 50, 50, 25, stop, from);
      cairo_close_path(c.get());
      cairo_set_source_rgb(c.get(), 0xC000 / 65535.0, 0, 0);
      cairo_fill(c.get());
      EXPECT_TRUE(picture_compare::same_picture(
          actual.get(), expected.get(),
          "sector_needle_" + std::to_string(int(shape)) + "_" + std::to_string(int(value * 10)),
          {3, 4}));
    }
  }
}

TEST(SectorNeedleLayer, WholeTurnAndNothing) {
  shown_widget shown(100, 100);
  auto& w = shown.widget();
  sector_needle_layer* n = sector_needle_layer::add_sector_needle(
      w, circle(50, 50, 40), circle(50, 50, 25), 0, 2 * pi, red);
  // No value has been set yet, so this picture shows the needle in its initial state, where
  // nothing may be painted.
  auto empty = refreshed(w, 100, 100);
  // This pixel lies about 35 above the centre, between the radii 25 and 40, so it is inside the
  // ring whenever the needle covers that direction.
  EXPECT_EQ(picture_compare::pixel(empty.get(), 50, 15), 0xFFFFFFFFu);
  n->set_value(1.0);
  auto full = refreshed(w, 100, 100);
  EXPECT_NE(picture_compare::pixel(full.get(), 50, 50), 0xFFFFFFFFu);  // no hole
  EXPECT_NE(picture_compare::pixel(full.get(), 50, 15), 0xFFFFFFFFu);
}

TEST(SectorNeedleLayer, RefusalsScaleMoveAndProperties) {
  shown_widget shown(100, 100);
  auto& w = shown.widget();
  sector_needle_layer* n =
      sector_needle_layer::add_sector_needle(w, circle(10, 10, 5), cairo_tuple{3, 4}, 0, pi, red);
  // A segment uses neither the centre nor the inner ellipse, so both are left empty and only the
  // outer ellipse can cause the next two refusals.
  const elliptic_arc_closure segment{elliptic_shape_type::segment, {}, {}};
  expect_constraint([&] { n->set({{0, 0}, 0, 0, 0}, segment, 0, 1, red); },
                    "Non-positive outer ellipse radius");
  expect_constraint([&] { n->set({{0, 0}, -1, 1, 0}, segment, 0, 1, red); },
                    "Negative outer ellipse curvature");
  // The outer circle is valid in this call and the next, so the message must come from the inner
  // ellipse, which is checked when the closure is a bagel.
  expect_constraint(
      [&] { n->set(circle(0, 0, 1), {elliptic_shape_type::bagel, {}, {{0, 0}, 1, -1, 0}}, 0, 1, red); },
      "Negative inner ellipse radius");
  expect_constraint(
      [&] { n->set(circle(0, 0, 1), {elliptic_shape_type::bagel, {}, {{0, 0}, -1, 0, 0}}, 0, 1, red); },
      "Negative inner ellipse curvature");
  // The depth is taken before the failing call to show that a refused needle does not stay behind
  // as a layer of the widget.
  const guint depth = w.get_depth();
  EXPECT_THROW(sector_needle_layer::add_sector_needle(w, {{0, 0}, 0, 0, 0}, 0, 1, red),
               errors::constraint_error);
  EXPECT_EQ(w.get_depth(), depth);

  // Doubling takes the centre from 10 to 20 and the radius from 5 to 10, while the curvature
  // halves from 0.2 to 0.1.
  n->scale(2);
  EXPECT_EQ(n->get_outer(), circle(20, 20, 10));
  EXPECT_EQ(n->get_inner().center, (cairo_tuple{3, 4}));  // a sector's centre stays
  EXPECT_THROW(n->scale(0), errors::constraint_error);
  // A factor of -1 would turn the radius 10 into -10, so the check on the outer ellipse refuses
  // it. The next line confirms that neither failed call changed the geometry.
  expect_constraint([&] { n->scale(-1); }, "Non-positive outer ellipse radius");
  EXPECT_EQ(n->get_outer(), circle(20, 20, 10));
  // Unlike scaling, moving shifts the sector's centre together with the outer ellipse: (3, 4)
  // becomes (4, 5) and (20, 20) becomes (21, 21).
  n->move({1, 1});
  EXPECT_EQ(n->get_inner().center, (cairo_tuple{4, 5}));
  EXPECT_EQ(n->get_outer().center, (cairo_tuple{21, 21}));

  // Property writes adjust a value where set would throw. 7 is more than a whole turn of about
  // 6.283 and comes back as about 0.717, but exactly 2pi is kept and not folded to 0.
  set_double_property(*n, 6, 7.0);
  EXPECT_DOUBLE_EQ(double_property(*n, 6), 7.0 - 2 * pi);
  set_double_property(*n, 6, 2 * pi);
  EXPECT_EQ(double_property(*n, 6), 2 * pi);
  // Zero is raised to 1e-6, so the property stays positive and no exception reaches the writer.
  set_double_property(*n, 5, 0.0);
  EXPECT_EQ(double_property(*n, 5), 1.0e-6);
  set_double_property(*n, 10, 3.0);  // a sector has no inner arc
  EXPECT_EQ(double_property(*n, 10), 0.0);
  // 4 is the x of the sector's centre after the move; it is read here to be compared after the
  // change of shape.
  EXPECT_EQ(double_property(*n, 8), 4.0);
  {
    value_holder v;
    // A GValue must be initialised with the enumeration's type before an enumeration value can be
    // put into it.
    g_value_init(&v.value, elliptic_shape_property::get_type());
    elliptic_shape_property::set_enum(&v.value, elliptic_shape_type::segment);
    n->set_property_value(7, &v.value);
  }
  // Changing to a segment discards the sector's centre, so the 4 read before is now 0.
  EXPECT_EQ(double_property(*n, 8), 0.0);
  {
    value_holder v;
    g_value_init(&v.value, elliptic_shape_property::get_type());
    elliptic_shape_property::set_enum(&v.value, elliptic_shape_type::bagel);
    n->set_property_value(7, &v.value);
  }
  // The needle had no inner ellipse to reuse, so the change to a bagel fills in 1 for both
  // properties instead of leaving the 0 read earlier.
  EXPECT_EQ(double_property(*n, 10), 1.0);
  EXPECT_EQ(double_property(*n, 11), 1.0);
  GParamSpec* spec = n->get_property_specification(7);
  EXPECT_STREQ(g_type_name(G_PARAM_SPEC_VALUE_TYPE(spec)), "elliptic-shape-type");
  // The class reference keeps the enumeration's table alive while the nick is read. It is released
  // separately from the specification, which the caller also has to release.
  GEnumClass* klass = G_ENUM_CLASS(g_type_class_ref(G_PARAM_SPEC_VALUE_TYPE(spec)));
  EXPECT_STREQ(g_enum_get_value(klass, 2)->value_nick, "BAGEL");
  g_type_class_unref(klass);
  g_param_spec_unref(spec);
  EXPECT_THROW((void)n->get_property_specification(17), errors::constraint_error);
}

TEST(SectorNeedleLayer, StoredRecord) {
  shown_widget shown(100, 100);
  auto& w = shown.widget();
  // These numbers are exact binary fractions or whole numbers, so the copy can be compared for
  // equality. The negative length checks that the sign survives too.
  sector_needle_layer* n = sector_needle_layer::add_sector_needle(
      w, {{0.25, 0.5}, 2, 0.375, 0.5}, {{0.125, 0}, 4, 0.25, 0}, 1.5, -3, red, nullptr, true);
  n->set_value(0.75);
  memory_stream stream;
  n->store(stream);
  sector_needle_layer* copy = sector_needle_layer::add(w, stream);
  // An empty stream shows that add consumed exactly what store wrote; leftover bytes would mean
  // that the two disagree about the record's layout.
  EXPECT_EQ(stream.get_size(), 0u);
  EXPECT_EQ(copy->get_outer(), n->get_outer());
  EXPECT_EQ(copy->get_inner(), n->get_inner());
  EXPECT_EQ(copy->get_length(), -3);
  EXPECT_EQ(copy->get_value(), 0.75);
  EXPECT_TRUE(copy->get_scaled());
}

TEST(EllipticBarLayer, ArcAgainstPlainCairo) {
  for (const double value : {0.5, 1.0}) {
    shown_widget shown(100, 100);
    auto& w = shown.widget();
    // The geometry is relative to the widget here: on 100 by 100 pixels the centre (0, 0) lands on
    // (50, 50), the radius 0.4 becomes 40 and the line width 0.05 becomes 5.
    elliptic_bar_layer* b = elliptic_bar_layer::add_elliptic_bar(
        w, {{0, 0}, 1 / 0.4, 0.4, 0}, pi, pi, 0.05, red, CAIRO_LINE_CAP_ROUND, nullptr, true,
        true);
    b->set_value(value);
    auto actual = refreshed(w, 100, 100);
    auto expected = make_image(100, 100);
    auto c = make_context(expected.get());
    cairo_set_line_width(c.get(), 5);
    cairo_set_line_cap(c.get(), CAIRO_LINE_CAP_ROUND);
    // Cairo's y axis points down, so going from pi towards 2pi draws the upper half; at value 0.5
    // the arc stops at 3pi/2, the topmost point.
    cairo_arc(c.get(), 50, 50, 40, pi, pi + pi * value);
    cairo_set_source_rgb(c.get(), 0xC000 / 65535.0, 0, 0);
    cairo_stroke(c.get());
    EXPECT_TRUE(picture_compare::same_picture(actual.get(), expected.get(),
                                              "elliptic_bar_" + std::to_string(int(value * 10)),
                                              {3, 4}));
  }
}

TEST(EllipticBarLayer, RefusalsPropertiesAndRecord) {
  shown_widget shown(100, 100);
  auto& w = shown.widget();
  GtkAdjustment* adjustment = gtk_adjustment_new(5, 0, 10, 1, 1, 0);
  elliptic_bar_layer* b = elliptic_bar_layer::add_elliptic_bar(
      w, circle(0.5, 0.25, 0.5), 0.5, 2, 3, red, CAIRO_LINE_CAP_SQUARE, adjustment);
  // The bar takes its value from the adjustment as a fraction of its range: 5 between 0 and 10
  // gives 0.5.
  EXPECT_EQ(b->get_value(), 0.5);
  // The bar's current line is passed back in, so only the ellipse can be the reason for the
  // refusal.
  expect_constraint([&] { b->set({{0, 0}, 1, 0, 0}, 0, 1, b->get_line()); },
                    "Non-positive ellipse radius");
  expect_constraint([&] { b->set({{0, 0}, -1, 1, 0}, 0, 1, b->get_line()); },
                    "Negative ellipse curvature");
  expect_constraint([&] { b->set(circle(0, 0, 1), 0, 1, {0, red, CAIRO_LINE_CAP_BUTT}); },
                    "Non-positive line width");
  expect_constraint([&] { b->scale(-1); }, "Non-positive ellipse radius");
  b->scale(2);
  EXPECT_EQ(b->get_ellipse(), circle(1, 0.5, 1));
  // Scaling this bar changes its ellipse but not the width of 3 it was created with.
  EXPECT_EQ(b->get_line().width, 3);

  // Angles beyond a whole turn lose one turn and keep their sign, so -7 reads as about -0.717
  // while 6 is unchanged. A width of -1 leaves the existing 3, and the other rows are moved to the
  // nearest accepted value.
  struct row {
    guint property;
    double written;
    double stored;
  } const rows[] = {{9, 7.0, 7.0 - 2 * pi}, {9, 6.0, 6.0},      {9, -7.0, -7.0 + 2 * pi},
                    {10, -1.0, 3.0},        {6, 0.0, 1.0e-6},   {5, -2.0, 0.0},
                    {13, 1.7, 1.0}};
  for (const row& r : rows) {
    set_double_property(*b, r.property, r.written);
    EXPECT_DOUBLE_EQ(double_property(*b, r.property), r.stored) << r.property;
  }
  // The rows left 1e-6 and 0 in these two properties; both are set to 1 so that the record holds
  // an ordinary ellipse.
  set_double_property(*b, 6, 1.0);
  set_double_property(*b, 5, 1.0);
  memory_stream stream;
  b->store(stream);
  elliptic_bar_layer* copy = elliptic_bar_layer::add(w, stream);
  EXPECT_EQ(stream.get_size(), 0u);
  // This has to be an ASSERT, because the next check passes the pointer on to GTK.
  ASSERT_NE(copy->get_adjustment(), nullptr);
  EXPECT_EQ(gtk_adjustment_get_value(copy->get_adjustment()), 5);
  EXPECT_EQ(copy->get_value(), 0.5);  // taken from the adjustment, not the written 1.7
  EXPECT_EQ(copy->get_line().line_cap, CAIRO_LINE_CAP_SQUARE);
  EXPECT_EQ(copy->get_ellipse(), b->get_ellipse());
}
